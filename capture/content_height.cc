// The content height of the page, read apart from the window the page is shown in.
#include "capture/content_height.h"

#include "client/devtools.h"
#include "client/pdf_client.h"
#include "common/text.h"
#include "include/cef_parser.h"
#include "include/cef_task.h"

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

// Each answer of the measurement, and the pause, which waits for the page's running task;
// generous, as a loaded machine answers slowly and a page given up on prints whole.
constexpr int kStepTimeoutMs = 3000;
constexpr int kPauseTimeoutMs = 5000;
// Where the measurement's own pause stands: the page's own debugger statements are let go.
constexpr char kPauseSource[] = "vtrx-short-view-measure";
// The document-start script's hold on the page's intersection observers.
constexpr char kHoldObservers[] =
    "(() => { const c = window.__vtrxLazy; if (c && c.holdObservers) c.holdObservers(); })()";
constexpr char kReleaseObservers[] =
    "(() => { const c = window.__vtrxLazy; if (c && c.releaseObservers) c.releaseObservers(); })()";

// {"expression": expression, "returnByValue": true}, and a call frame to evaluate it on.
CefRefPtr<CefDictionaryValue> Evaluation(const std::string& expression, const std::string& callFrame = "") {
  CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
  if (!callFrame.empty()) d->SetString("callFrameId", callFrame);
  d->SetString("expression", expression);
  d->SetBool("returnByValue", true);
  return d;
}

// The height of a page no taller than its window, as a 1 px tall view lays it out: boxes
// sized by the window (100vh, height: 100%, a quirks-mode body, a footer pushed to the
// window's bottom) collapse to their content there. The page sees nothing of that view:
// its scripts are held in the debugger while the view is shrunk, read and put back, so
// no resize handler, timer, animation frame or observer of it runs in between. Boxes
// capped by the window (max-height: 100vh) collapse too, though the printed sheet gives
// them its own height: the answer is then the least view height that holds the content.
// Every step is bounded in time; a measurement that cannot finish puts the view back,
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
    client_->devToolsRegistration = browser_->GetHost()->AddDevToolsMessageObserver(this);
    // Without page scripts nothing can see the view: it is measured as it stands.
    if (!client_->enableJavascript) return Measure();
    Call("Debugger.enable", nullptr, [this](bool ok, const std::string& text) {
      if (!ok) return Abandon("the debugger is not available: " + text);
      debugger_ = true;
      waitingForPause_ = true;
      Arm(kPauseTimeoutMs, "the page did not pause");
      Pause();
    });
  }

  void OnDevToolsMethodResult(CefRefPtr<CefBrowser>, int message_id, bool success, const void* result,
                              size_t size) override {
    // Run while the page stood at a debugger statement of its own, the pause's statement
    // passed without stopping: it is asked again once the page goes on.
    if (!over_ && waitingForPause_ && message_id == pauseId_)
      return success ? Pause() : Abandon("the page could not be paused");
    if (over_ || message_id != pendingId_ || !pending_) return;
    auto then = std::move(pending_);
    pending_ = nullptr;
    ++generation_;
    then(success, size ? std::string(static_cast<const char*>(result), size) : std::string());
  }

  void OnDevToolsEvent(CefRefPtr<CefBrowser>, const CefString& method, const void* params, size_t size) override {
    const std::string name = method.ToString();
    if (over_ || !waitingForPause_ || (name != "Debugger.scriptParsed" && name != "Debugger.paused")) return;
    CefRefPtr<CefValue> v = CefParseJSON(std::string(static_cast<const char*>(params), size), JSON_PARSER_RFC);
    CefRefPtr<CefDictionaryValue> event = v && v->GetType() == VTYPE_DICTIONARY ? v->GetDictionary() : nullptr;
    if (!event) return;
    if (name == "Debugger.scriptParsed") {
      if (event->GetString("url").ToString() == kPauseSource) pauseScript_ = event->GetString("scriptId").ToString();
      return;
    }
    CefRefPtr<CefListValue> frames = event->GetType("callFrames") == VTYPE_LIST ? event->GetList("callFrames") : nullptr;
    CefRefPtr<CefDictionaryValue> top =
        frames && frames->GetSize() > 0 && frames->GetType(0) == VTYPE_DICTIONARY ? frames->GetDictionary(0) : nullptr;
    CefRefPtr<CefDictionaryValue> at =
        top && top->GetType("location") == VTYPE_DICTIONARY ? top->GetDictionary("location") : nullptr;
    if (pauseScript_.empty() || !at || at->GetString("scriptId").ToString() != pauseScript_) {
      Fire("Debugger.resume", nullptr);  // the page's own debugger statement
      return;
    }
    waitingForPause_ = false;
    ++generation_;
    paused_ = true;
    callFrame_ = top->GetString("callFrameId").ToString();
    // The page's intersection observers would take note of the other view, to tell the page
    // once it runs again: they are taken off while it lasts.
    Call("Debugger.evaluateOnCallFrame", Evaluation(kHoldObservers, callFrame_), [this](bool, const std::string&) {
      observersHeld_ = true;
      Measure();
    });
  }

 private:
  using Then = std::function<void(bool ok, const std::string& text)>;

  // Its answer comes once the pause it makes is over.
  void Pause() {
    CefRefPtr<CefDictionaryValue> pause = CefDictionaryValue::Create();
    pause->SetString("expression", std::string("debugger;\n//# sourceURL=") + kPauseSource);
    pauseId_ = client_->nextDevToolsId++;
    browser_->GetHost()->ExecuteDevToolsMethod(pauseId_, "Runtime.evaluate", pause);
  }

  void Measure() {
    Read(1, [this](int oneView) {
      if (oneView <= 0) return Abandon("no height in a 1 px view");
      const int upper = std::max(window_, height_);
      if (oneView >= upper) return Finish(oneView);
      Fits(oneView, [this, oneView, upper](bool fits) {
        if (fits) return Finish(oneView);
        LogInfo(*client_->logContext, "[PdfClient] The content overflows a view as tall as its " +
                                          std::to_string(oneView) + "px; finding the least view that holds it.");
        Search(oneView, upper);
      });
    });
  }

  // lo is a view height that does not hold the content, hi one that does.
  void Search(int lo, int hi) {
    if (hi - lo <= 1) return Finish(hi);
    const int mid = lo + (hi - lo) / 2;
    Fits(mid, [this, lo, hi, mid](bool fits) { fits ? Search(lo, mid) : Search(mid, hi); });
  }

  void Fits(int viewHeight, std::function<void(bool)> then) {
    Read(viewHeight, [viewHeight, then](int h) { then(h > 0 && h <= viewHeight); });
  }

  // The scroll height in a view viewHeight px tall.
  void Read(int viewHeight, std::function<void(int)> then) {
    Call("Emulation.setDeviceMetricsOverride", ViewParams(viewHeight), [this, then](bool ok, const std::string& text) {
      if (!ok) return Abandon("the view could not be resized: " + text);
      auto read = [then](bool, const std::string& answer) { then(AnswerNumber(answer)); };
      if (paused_)
        Call("Debugger.evaluateOnCallFrame", Evaluation(kScrollHeightExpression, callFrame_), read);
      else
        Call("Runtime.evaluate", Evaluation(kScrollHeightExpression), read);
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
    // The view is back before the page runs again.
    Call("Emulation.clearDeviceMetricsOverride", nullptr, [this, height](bool ok, const std::string& text) {
      if (!ok) return Abandon("the view could not be put back: " + text);
      if (!debugger_) return End(height);
      LetGo();
      Call("Debugger.disable", nullptr, [this, height](bool, const std::string&) { End(height); });
    });
  }

  // The observers are given back, in the page's own view, and the page runs on.
  void LetGo() {
    if (observersHeld_) Fire("Debugger.evaluateOnCallFrame", Evaluation(kReleaseObservers, callFrame_));
    observersHeld_ = false;
    Fire("Debugger.resume", nullptr);
  }

  // Puts everything back without waiting, and answers the window's height.
  void Abandon(const std::string& why) {
    if (over_) return;
    LogInfo(*client_->logContext, "[PdfClient] The page's height was not read in a 1 px view (" + why +
                                      "); its window's is used.");
    Fire("Emulation.clearDeviceMetricsOverride", nullptr);
    if (debugger_) {
      LetGo();
      Fire("Debugger.disable", nullptr);
    }
    End(window_);
  }

  void End(int height) {
    if (over_) return;
    over_ = true;
    pending_ = nullptr;
    client_->ReleaseDevToolsRegistration();
    Done done = std::move(done_);
    done(height);
  }

  void Call(const std::string& method, CefRefPtr<CefDictionaryValue> params, Then then) {
    pendingId_ = client_->nextDevToolsId++;
    pending_ = std::move(then);
    Arm(kStepTimeoutMs, "no answer to " + method);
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
  const int window_;  // the scroll height in the window
  Done done_;
  int width_ = 0, height_ = 0;  // the view
  int pendingId_ = 0;
  int pauseId_ = 0;
  Then pending_;
  int generation_ = 0;  // moves on with every answer: a timer armed before it is stale
  bool debugger_ = false;
  bool waitingForPause_ = false;
  bool paused_ = false;
  bool observersHeld_ = false;
  bool over_ = false;
  std::string pauseScript_;  // the script of the measurement's own pause
  std::string callFrame_;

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
