// The content height of the page, read apart from the window the page is shown in.
#include "capture/content_height.h"

#include <algorithm>
#include <set>
#include <vector>

#include "client/devtools.h"
#include "client/pdf_client.h"
#include "common/text.h"
#include "include/cef_parser.h"
#include "include/cef_task.h"

extern const char* const kShortViewJs;

const char* const kScrollHeightExpression =
    "Math.max(document.documentElement ? document.documentElement.scrollHeight : 0,"
    "document.body ? document.body.scrollHeight : 0)";

int AnswerNumber(const std::string& text) {
  CefRefPtr<CefValue> v = EvaluateAnswer(text);
  if (!v) return 0;
  if (v->GetType() == VTYPE_INT) return v->GetInt();
  if (v->GetType() == VTYPE_DOUBLE) {
    const double d = v->GetDouble();
    return d > -2147483649.0 && d < 2147483648.0 ? static_cast<int>(d) : 0;
  }
  return 0;
}

namespace {

// Each answer of the measurement; the debugger's first answer and the pause, which wait for
// the page's running task and for the debugger to take in every script of a page (most of a
// second for a large search index); generous, as a loaded machine answers slowly and a page
// given up on prints whole.
constexpr int kStepTimeoutMs = 3000;
constexpr int kPauseTimeoutMs = 5000;
// Where the measurement's own pause stands: the page's own debugger statements are let go.
constexpr char kPauseSource[] = "vtrx-short-view-measure";
// The world the measurement reads the page in, apart from the page's own scripts.
constexpr char kWorldName[] = "vtrx-measure";
// The document-start script's hold on the page's observers and size events is asked for
// from the engine's own world, where the page's wrappers of dispatchEvent and CustomEvent
// are not. In the main frame the page stops inside the hold's own listener, which takes
// the hold and lets it go while the page stands there; without that listener the pause
// is the measurement's own. The other frames, which hear no event while the page stands,
// are held just before it stops and let go just after.
constexpr char kPause[] =
    "(() => { const e = new CustomEvent('vtrx-measurement-hold', {detail: 'pause', cancelable: true});"
    " window.dispatchEvent(e); if (!e.defaultPrevented) { debugger; } })()";
constexpr char kHoldHere[] = "run(holds)";
constexpr char kReleaseHere[] = "run(releases)";
constexpr char kHold[] =
    "window.dispatchEvent(new CustomEvent('vtrx-measurement-hold', {detail: 'hold'}))";
constexpr char kRelease[] =
    "window.dispatchEvent(new CustomEvent('vtrx-measurement-hold', {detail: 'release'}))";
// How long the debugger's turning off is waited for after the measurement has ended, the
// page's own pauses let go meanwhile.
constexpr int kTurnOffTimeoutMs = 10000;
constexpr char kEndShortView[] = "window.__vtrxShortView ? window.__vtrxShortView.end() : false";

// {"expression": expression, "returnByValue": true}, in a world when given.
CefRefPtr<CefDictionaryValue> Evaluation(const std::string& expression, int world = 0) {
  CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
  if (world) d->SetInt("contextId", world);
  d->SetString("expression", expression);
  d->SetBool("returnByValue", true);
  return d;
}

// The height of a page no taller than its window, as a 1 px tall view lays it out: boxes
// sized by the window (100vh, height: 100%, a quirks-mode body, a footer pushed to the
// window's bottom) collapse to their content there. When that view lays the page out
// otherwise than the window does (a box capped by the window overflows, content crosses a
// box sized by the window, a box placed against the view covers content, a frame shows
// less), the answer is the least view height that lays it out as the window does.
// The page sees nothing of those views: its scripts are held in the debugger while the view
// is shrunk, read and put back; the reading runs in a world of the engine's own, with CSS
// transitions off; the page's observers in every frame are taken off meanwhile, and the
// resize and media-query events the view's return leaves unchanged are kept from it.
// Every step is bounded in time; a measurement that cannot finish puts everything back,
// lets the page go and answers the window's height.
class ShortViewMeasure : public CefDevToolsMessageObserver {
 public:
  using Done = std::function<void(int height)>;

  ShortViewMeasure(CefRefPtr<PdfClient> client, CefRefPtr<CefBrowser> browser, int windowAnswer, Done done)
      : client_(client), browser_(browser), window_(windowAnswer), done_(std::move(done)) {
    width_ = client->renderHandler->viewWidth;
    height_ = client->renderHandler->viewHeight;
  }

  void Start() {
    registration_ = browser_->GetHost()->AddDevToolsMessageObserver(this);
    // Without page scripts nothing can see the view: it is measured as it stands.
    if (!client_->enableJavascript) return Begin();
    // The worlds, the main frame's and every other frame's, are made while the debugger
    // comes on.
    CefRefPtr<CefFrame> main = browser_->GetMainFrame();
    worldId_ = MakeWorld(main ? main->GetIdentifier().ToString() : std::string());
    std::vector<CefString> ids;
    browser_->GetFrameIdentifiers(ids);
    for (const CefString& id : ids) {
      if (main && id.ToString() == main->GetIdentifier().ToString()) continue;
      frameWorldIds_.insert(MakeWorld(id.ToString()));
    }
    // Turned off on every way out, whether or not its answer came.
    debugger_ = true;
    Call("Debugger.enable", nullptr, kPauseTimeoutMs, [this](bool ok, const std::string& text) {
      if (!ok) return Abandon("the debugger is not available: " + text);
      enabled_ = true;
      if (!world_) Arm(kStepTimeoutMs, "no answer to Page.createIsolatedWorld");
      PauseWhenReady();
    });
  }

  void OnDevToolsMethodResult(CefRefPtr<CefBrowser>, int message_id, bool success, const void* result,
                              size_t size) override {
    // Run while the page stood at a debugger statement of its own, the pause's statement
    // passed without stopping: it is asked again once the page goes on.
    if (!over_ && waitingForPause_ && message_id == pauseId_)
      return success ? Pause() : Abandon("the page could not be paused");
    if (message_id == disableId_) {
      debugger_ = false;
      if (over_) registration_ = nullptr;
      return;
    }
    if (!over_ && message_id == worldId_) {
      const std::string text = size ? std::string(static_cast<const char*>(result), size) : std::string();
      world_ = success ? AnswerInt(text, "executionContextId") : 0;
      if (!world_) return Abandon("no world of its own: " + text);
      return PauseWhenReady();
    }
    // A frame without a world of the engine's (gone, or never had a document) is not held.
    if (!over_ && frameWorldIds_.erase(message_id)) {
      const std::string text = size ? std::string(static_cast<const char*>(result), size) : std::string();
      const int world = success ? AnswerInt(text, "executionContextId") : 0;
      if (world) frameWorlds_.push_back(world);
      return PauseWhenReady();
    }
    if (over_ || message_id != pendingId_ || !pending_) return;
    auto then = std::move(pending_);
    pending_ = nullptr;
    ++generation_;
    then(success, size ? std::string(static_cast<const char*>(result), size) : std::string());
  }

  void OnDevToolsEvent(CefRefPtr<CefBrowser>, const CefString& method, const void* params, size_t size) override {
    const std::string name = method.ToString();
    if (!debugger_ || (name != "Debugger.scriptParsed" && name != "Debugger.paused")) return;
    // Once the measurement is over, every pause is the page's own, until the debugger is off.
    if (over_) {
      if (name == "Debugger.paused") Fire("Debugger.resume", nullptr);
      return;
    }
    CefRefPtr<CefValue> v = CefParseJSON(std::string(static_cast<const char*>(params), size), JSON_PARSER_RFC);
    CefRefPtr<CefDictionaryValue> event = v && v->GetType() == VTYPE_DICTIONARY ? v->GetDictionary() : nullptr;
    if (!event) return;
    if (name == "Debugger.scriptParsed") {
      if (event->GetString("url").ToString() == kPauseSource) pauseScript_ = event->GetString("scriptId").ToString();
      return;
    }
    // The measurement's pause has its script on the stack: in the hold's listener, called
    // from it, or in it. Any other is the page's own debugger statement, also one reached
    // before the debugger's answer came.
    CefRefPtr<CefListValue> frames = event->GetType("callFrames") == VTYPE_LIST ? event->GetList("callFrames") : nullptr;
    const size_t depth = frames ? frames->GetSize() : 0;
    size_t ours = depth;
    for (size_t i = 0; i < depth && ours == depth && !pauseScript_.empty(); ++i) {
      CefRefPtr<CefDictionaryValue> f = frames->GetType(i) == VTYPE_DICTIONARY ? frames->GetDictionary(i) : nullptr;
      CefRefPtr<CefDictionaryValue> at = f && f->GetType("location") == VTYPE_DICTIONARY ? f->GetDictionary("location") : nullptr;
      if (at && at->GetString("scriptId").ToString() == pauseScript_) ours = i;
    }
    if (ours == depth) {
      Fire("Debugger.resume", nullptr);
      return;
    }
    if (!waitingForPause_) return;
    waitingForPause_ = false;
    ++generation_;
    // The observers would take note of the other view, to tell the page once it runs again:
    // they are taken off while it lasts. Each call's answer is not waited for where the next
    // call, run after it, tells enough.
    CefRefPtr<CefDictionaryValue> top = frames->GetType(0) == VTYPE_DICTIONARY ? frames->GetDictionary(0) : nullptr;
    if (ours > 0 && top) {
      holdFrame_ = top->GetString("callFrameId").ToString();
      Fire("Debugger.evaluateOnCallFrame", OnFrame(kHoldHere));
    }
    Begin();
  }

 private:
  using Then = std::function<void(bool ok, const std::string& text)>;

  // Once the debugger is on and the worlds are there.
  void PauseWhenReady() {
    if (!enabled_ || !world_ || !frameWorldIds_.empty() || waitingForPause_) return;
    waitingForPause_ = true;
    Arm(kPauseTimeoutMs, "the page did not pause");
    framesHeld_ = true;
    for (int world : frameWorlds_) Fire("Runtime.evaluate", Evaluation(kHold, world));
    Pause();
  }

  // Its answer comes once the pause it makes is over.
  void Pause() {
    CefRefPtr<CefDictionaryValue> pause = Evaluation(std::string(kPause) + "\n//# sourceURL=" + kPauseSource, world_);
    pauseId_ = client_->nextDevToolsId++;
    browser_->GetHost()->ExecuteDevToolsMethod(pauseId_, "Runtime.evaluate", pause);
  }

  // An expression evaluated where the page stands in the hold's listener.
  CefRefPtr<CefDictionaryValue> OnFrame(const std::string& expression) {
    CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
    d->SetString("callFrameId", holdFrame_);
    d->SetString("expression", expression);
    d->SetBool("silent", true);
    return d;
  }

  // The window's layout is taken down, with transitions off from here on.
  void Begin() {
    begun_ = true;
    Call("Runtime.evaluate", Evaluation(std::string(kShortViewJs) + "\n;window.__vtrxShortView.begin()", world_),
         [this](bool ok, const std::string& text) {
           // false: the window's layout could not be taken down within its time; a text: why
           // the page is not measured in other views.
           CefRefPtr<CefValue> v = ok ? EvaluateAnswer(text) : nullptr;
           if (v && v->GetType() == VTYPE_STRING) return Abandon(v->GetString().ToString());
           if (!v || v->GetType() != VTYPE_BOOL || !v->GetBool())
             return Abandon("the window's layout was not read: " + text);
           Measure();
         });
  }

  // The 1 px view tells only the content's height, the first view to try.
  void Measure() {
    Check(1, true, [this](int oneView, bool, int) {
      if (oneView <= 0) return Abandon("no height in a 1 px view");
      const int upper = std::max(window_, height_);
      if (oneView >= upper) return Finish(oneView);
      Check(oneView, false, [this, oneView, upper](int, bool holds, int need) {
        if (holds) return Finish(oneView);
        LogInfo(*client_->logContext, "[PdfClient] A view as tall as the content's " + std::to_string(oneView) +
                                          "px lays the page out otherwise than its window; finding the least "
                                          "view that does not.");
        Search(oneView, upper, need);
      });
    });
  }

  // lo is a view height that does not hold the page, hi one that does; lo's reading told how
  // much taller a view must be to hold it (0: it did not tell, -1: only the text's sizes
  // differ). Each resize lays the whole page out anew, so the view that reading points to is
  // tried first; a guess that holds is most often the least view or just above it, so the
  // views below it are tried a step further each time (down), before halving. Guesses that
  // keep missing give way to halving. Text sized by the window differs in every shorter view:
  // the first time only the text differs, the view just short of hi is tried.
  void Search(int lo, int hi, int need, int down = 0) {
    if (hi - lo <= 1) return Finish(hi);
    const bool textOnly = down == 0 && need < 0 && !triedBelowWindow_;
    const bool guess = down == 0 && need > 0 && misses_ < 5;
    triedBelowWindow_ = triedBelowWindow_ || textOnly;
    const int mid = down > 0    ? std::max(lo + 1, hi - down)
                    : textOnly ? hi - 1
                    : guess    ? std::clamp(lo + need, lo + 1, hi - 1)
                               : lo + (hi - lo) / 2;
    Check(mid, false, [this, lo, hi, mid, guess, down](int, bool holds, int more) {
      if (!holds) {
        if (guess) ++misses_;
        return Search(mid, hi, more);
      }
      Search(lo, mid, 0, guess ? 1 : down * 2);
    });
  }

  // The content's height in a view viewHeight px tall, whether that view holds the page, and
  // if not how much taller a view must be at least (0: unknown, -1: only the text's sizes
  // differ); with heightOnly, the height alone.
  void Check(int viewHeight, bool heightOnly, std::function<void(int height, bool holds, int need)> then) {
    Fire("Emulation.setDeviceMetricsOverride", ViewParams(viewHeight));
    const std::string check =
        "window.__vtrxShortView.check(" + std::to_string(viewHeight) + (heightOnly ? ", true)" : ")");
    Call("Runtime.evaluate", Evaluation(check, world_), [this, viewHeight, then](bool, const std::string& answer) {
      CefRefPtr<CefValue> v = EvaluateAnswer(answer);
      CefRefPtr<CefDictionaryValue> d = v && v->GetType() == VTYPE_DICTIONARY ? v->GetDictionary() : nullptr;
      // The view the page was read in tells whether it was resized.
      if (static_cast<int>(GetDictDouble(d, "view")) != viewHeight)
        return Abandon("the view could not be resized to " + std::to_string(viewHeight) + "px: " + answer);
      // The checks keep to their time in the page; past it the page keeps its window's height.
      if (GetDictBool(d, "ranOut")) return Abandon("the layout was not compared within the time allowed");
      then(static_cast<int>(GetDictDouble(d, "height")), GetDictBool(d, "holds"),
           static_cast<int>(GetDictDouble(d, "need")));
    });
  }

  // The view's width and screen stay; only its height changes, and Chromium draws nothing new.
  CefRefPtr<CefDictionaryValue> ViewParams(int viewHeight) {
    CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
    d->SetInt("width", width_);
    d->SetInt("height", viewHeight);
    d->SetInt("deviceScaleFactor", 1);
    d->SetBool("mobile", false);
    d->SetInt("screenWidth", width_);
    d->SetInt("screenHeight", height_);
    d->SetBool("dontSetVisibleSize", true);
    return d;
  }

  void Finish(int height) {
    // The view is back, and the page's styles as they were, before the page runs again.
    Fire("Emulation.clearDeviceMetricsOverride", nullptr);
    Call("Runtime.evaluate", Evaluation(kEndShortView, world_), [this, height](bool, const std::string& text) {
      begun_ = false;
      CefRefPtr<CefValue> v = EvaluateAnswer(text);
      if (!v || v->GetType() != VTYPE_INT || v->GetInt() != height_)
        return Abandon("the view could not be put back: " + text);
      // The reading is done and stands, however long the debugger takes to go off.
      TurnOff();
      End(height);
    });
  }

  // The observers are given back, in the page's own view, the page runs on and the debugger
  // goes off; until it answers, the page's own pauses are let go.
  void TurnOff() {
    if (!debugger_ || disableId_) return;
    if (!holdFrame_.empty()) Fire("Debugger.evaluateOnCallFrame", OnFrame(kReleaseHere));
    holdFrame_.clear();
    Fire("Debugger.resume", nullptr);
    if (framesHeld_)
      for (int world : frameWorlds_) Fire("Runtime.evaluate", Evaluation(kRelease, world));
    framesHeld_ = false;
    disableId_ = client_->nextDevToolsId++;
    browser_->GetHost()->ExecuteDevToolsMethod(disableId_, "Debugger.disable", CefDictionaryValue::Create());
  }

  // Puts everything back without waiting, and answers the window's height.
  void Abandon(const std::string& why) {
    if (over_) return;
    LogInfo(*client_->logContext, "[PdfClient] The page's height was not read in a 1 px view (" + why +
                                      "); its window's is used.");
    Fire("Emulation.clearDeviceMetricsOverride", nullptr);
    if (begun_) Fire("Runtime.evaluate", Evaluation(kEndShortView, world_));
    TurnOff();
    End(window_);
  }

  void End(int height) {
    if (over_) return;
    over_ = true;
    pending_ = nullptr;
    // Only this measurement's registration, and only once the debugger is off: the client's
    // own may be a later step's.
    if (!debugger_) {
      registration_ = nullptr;
    } else {
      CefRefPtr<ShortViewMeasure> self = this;
      CefPostDelayedTask(TID_UI, [self] { self->registration_ = nullptr; }, kTurnOffTimeoutMs);
    }
    Done done = std::move(done_);
    done(height);
  }

  int MakeWorld(const std::string& frame) {
    CefRefPtr<CefDictionaryValue> world = CefDictionaryValue::Create();
    world->SetString("frameId", frame);
    world->SetString("worldName", kWorldName);
    const int id = client_->nextDevToolsId++;
    browser_->GetHost()->ExecuteDevToolsMethod(id, "Page.createIsolatedWorld", world);
    return id;
  }

  static int AnswerInt(const std::string& text, const std::string& key) {
    CefRefPtr<CefValue> v = CefParseJSON(text, JSON_PARSER_RFC);
    CefRefPtr<CefDictionaryValue> d = v && v->GetType() == VTYPE_DICTIONARY ? v->GetDictionary() : nullptr;
    return static_cast<int>(GetDictDouble(d, key));
  }

  void Call(const std::string& method, CefRefPtr<CefDictionaryValue> params, Then then) {
    Call(method, params, kStepTimeoutMs, std::move(then));
  }

  void Call(const std::string& method, CefRefPtr<CefDictionaryValue> params, int timeoutMs, Then then) {
    pendingId_ = client_->nextDevToolsId++;
    pending_ = std::move(then);
    Arm(timeoutMs, "no answer to " + method);
    browser_->GetHost()->ExecuteDevToolsMethod(pendingId_, method, params ? params : CefDictionaryValue::Create());
  }

  void Fire(const std::string& method, CefRefPtr<CefDictionaryValue> params) {
    browser_->GetHost()->ExecuteDevToolsMethod(0, method, params ? params : CefDictionaryValue::Create());
  }

  // Abandons the measurement when nothing has moved it on within ms.
  void Arm(int ms, const std::string& why) {
    CefRefPtr<ShortViewMeasure> self = this;
    const int generation = ++generation_;
    CefPostDelayedTask(
        TID_UI,
        [self, generation, why] {
          if (self->generation_ == generation) self->Abandon(why + " within the time allowed");
        },
        ms);
  }

  CefRefPtr<PdfClient> client_;
  CefRefPtr<CefBrowser> browser_;
  CefRefPtr<CefRegistration> registration_;
  const int window_;  // the scroll height in the window
  Done done_;
  int width_ = 0, height_ = 0;  // the view
  int world_ = 0;               // the engine's own world; 0 for the page's, when it runs no scripts
  int pendingId_ = 0;
  int pauseId_ = 0;
  int worldId_ = 0;
  std::set<int> frameWorldIds_;   // the other frames' worlds still to come
  std::vector<int> frameWorlds_;  // and those that came
  int disableId_ = 0;
  Then pending_;
  int generation_ = 0;  // moves on with every answer: a timer armed before it is stale
  int misses_ = 0;      // views the search guessed that did not hold the page
  bool triedBelowWindow_ = false;
  bool debugger_ = false;
  bool enabled_ = false;
  bool waitingForPause_ = false;
  bool framesHeld_ = false;
  std::string holdFrame_;  // where the page stands in the hold's listener, while it is held
  bool begun_ = false;
  bool over_ = false;
  std::string pauseScript_;  // the script of the measurement's own pause

  IMPLEMENT_REFCOUNTING(ShortViewMeasure);
};

}  // namespace

void PdfClient::MeasureContentHeight(CefRefPtr<CefBrowser> b, std::function<void(int)> done) {
  PdfClient* self = this;
  EvaluateScript(b, kScrollHeightExpression, false, [self, b, done](bool, const std::string& text) {
    self->ReleaseDevToolsRegistration();
    const int h = AnswerNumber(text);
    const int view = self->renderHandler ? self->renderHandler->viewHeight : 0;
    // A page taller than its window has its own height. One that is not reads the window's:
    // when that window is ours (no viewportHeight), the page is measured in a 1 px view.
    if (self->viewportHeight > 0 || view <= 1 || h > view) {
      done(h);
      return;
    }
    CefRefPtr<ShortViewMeasure> measure = new ShortViewMeasure(self, b, h, done);
    measure->Start();
  });
}
