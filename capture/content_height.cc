// The content height of the page, read apart from the window the page is shown in.
#include "capture/content_height.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "capture/unseen_layout.h"
#include "capture/view_search.h"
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

// The measurement's work is counted in the page, where its limits are: these bound only an
// answer that never comes (a page whose script never yields, a renderer gone), far beyond
// what the largest page needs on a loaded machine. The pause also waits for the page's
// running task and for the debugger to take in every script of a page.
constexpr int kStepTimeoutMs = 30000;
constexpr int kPauseTimeoutMs = 30000;
// Where the measurement's own pause stands: the page's own debugger statements are let go.
constexpr char kPauseSource[] = "vtrx-short-view-measure";
// The world the measurement reads the page in, apart from the page's own scripts.
constexpr char kWorldName[] = "vtrx-measure";
// The document-start script's hold on the page's observers and size events is called by
// the name the conversion gave it, in each frame's own world. In the main frame the page
// stops inside it, held, and is let go as it runs on; without it (no document-start script)
// the pause is the measurement's own. The other frames, which run nothing while the page
// stands, are held just before it stops and let go just after.
std::string PauseCall(const std::string& name) {
  return "typeof " + name + " === 'function' ? " + name + "('pause') : (() => { debugger; })()";
}
// How long the debugger's turning off is waited for after the measurement has ended, the
// page's own pauses let go meanwhile.
constexpr int kTurnOffTimeoutMs = 10000;
constexpr char kEndShortView[] = "window.__vtrxShortView ? window.__vtrxShortView.end() : false";
// The DevTools handles the closed roots are found through, let go once the world holds them.
constexpr char kClosedGroup[] = "vtrx-closed-roots";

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

  ShortViewMeasure(CefRefPtr<PdfClient> client, CefRefPtr<CefBrowser> browser, int windowAnswer, bool shoot,
                   Done done)
      : client_(client), browser_(browser), window_(windowAnswer), shoot_(shoot), done_(std::move(done)) {
    width_ = client->renderHandler->viewWidth;
    height_ = client->renderHandler->viewHeight;
  }

  void Start() {
    registration_ = browser_->GetHost()->AddDevToolsMessageObserver(this);
    // Without page scripts nothing can see the view: it is measured as it stands.
    if (!client_->enableJavascript) return Begin();
    // The world is made while the debugger comes on.
    CefRefPtr<CefFrame> main = browser_->GetMainFrame();
    worldId_ = MakeWorld(main ? main->GetIdentifier().ToString() : std::string());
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
    auto each = batch_.find(message_id);
    if (!over_ && each != batch_.end()) {
      if (success) batchAnswers_[each->second] = std::string(static_cast<const char*>(result), size);
      batch_.erase(each);
      if (!batch_.empty()) return;
      auto then = std::move(batchThen_);
      std::vector<std::string> answers = std::move(batchAnswers_);
      batchThen_ = nullptr;
      ++generation_;
      return then(answers);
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
    // The measurement's pause has its script on the stack: in the hold, called from it, or
    // in it. Any other is the page's own debugger statement, also one reached before the
    // debugger's answer came.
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
    Begin();
  }

 private:
  using Then = std::function<void(bool ok, const std::string& text)>;

  // Once the debugger is on and the world is there. The observers would take note of the
  // other views, to tell the page once it runs again: they are taken off while they last.
  void PauseWhenReady() {
    if (!enabled_ || !world_ || waitingForPause_) return;
    waitingForPause_ = true;
    Arm(kPauseTimeoutMs, "the page did not pause");
    HoldFrames("hold");
    Pause();
  }

  // In the page's own world, where the hold is; its answer comes once the pause it makes is
  // over.
  void Pause() {
    CefRefPtr<CefDictionaryValue> pause =
        Evaluation(PauseCall(client_->measurementHoldName) + "\n//# sourceURL=" + kPauseSource);
    pauseId_ = client_->nextDevToolsId++;
    browser_->GetHost()->ExecuteDevToolsMethod(pauseId_, "Runtime.evaluate", pause);
  }

  // The other frames' holds, taken just before the page stops and given back just after.
  void HoldFrames(const std::string& step) {
    const bool hold = step == "hold";
    if (!hold && !framesHeld_) return;
    framesHeld_ = hold;
    HoldOtherFrames(*client_, browser_, step);
  }

  // The window's layout is taken down, with transitions off from here on.
  void Begin() {
    begun_ = true;
    Call("Runtime.evaluate", Evaluation(std::string(kShortViewJs) + "\n;window.__vtrxShortView.begin()", world_),
         [this](bool ok, const std::string& text) { Taken(ok, text, true); });
  }

  // false: the window's layout could not be taken down within its work; a text: why the page
  // is not measured in other views.
  void Taken(bool ok, const std::string& text, bool first) {
    CefRefPtr<CefValue> v = ok ? EvaluateAnswer(text) : nullptr;
    if (v && v->GetType() == VTYPE_STRING) return Abandon(v->GetString().ToString());
    if (!v || v->GetType() != VTYPE_BOOL || !v->GetBool()) return Abandon("the window's layout was not read: " + text);
    if (first) return Trees();
    ReadLayout([this](const UnseenLayout& layout) { UseWindowLayout(layout); });
  }

  // What the world cannot see is read from Chromium's layout tree: where the page's styles
  // may give generated content, or on a page small enough, whatever it holds; elsewhere only
  // where Chromium counts nodes the world does not reach (closed shadow trees, a frame of
  // another origin kept in the page's process). Chromium's count is a DevTools search that
  // every element matches, run in C++ over every tree, without a node sent back.
  void Trees() {
    Call("Runtime.evaluate", Evaluation("window.__vtrxShortView.unseen()", world_), [this](bool, const std::string& text) {
      CefRefPtr<CefValue> v = EvaluateAnswer(text);
      if (v && v->GetType() == VTYPE_BOOL && v->GetBool()) return FindClosedRoots();
      Call("Runtime.evaluate", Evaluation("window.__vtrxShortView.trees()", world_),
           [this](bool, const std::string& text) {
             CefRefPtr<CefValue> v = EvaluateAnswer(text);
             const int reached = v && v->GetType() == VTYPE_INT ? v->GetInt() : -1;
             domEnabled_ = true;
             Fire("DOM.enable", nullptr);
             CefRefPtr<CefDictionaryValue> search = CefDictionaryValue::Create();
             search->SetString("query", "<");
             search->SetBool("includeUserAgentShadowDOM", false);
             Call("DOM.performSearch", search, [this, reached](bool ok, const std::string& text) {
               DisableDom();
               const int all = ok ? AnswerInt(text, "resultCount") : -1;
               if (reached > 0 && all == reached) return MeasureViews();
               LogInfo(*client_->logContext, "[PdfClient] Chromium counts " + std::to_string(all) +
                                                 " nodes of the page's trees, the measurement reaches " +
                                                 std::to_string(reached) + ": the layout tree is read.");
               FindClosedRoots();
             });
           });
    });
  }

  void DisableDom() {
    if (!domEnabled_) return;
    domEnabled_ = false;
    Fire("DOM.disable", nullptr);
  }

  // The window's layout tree; the closed shadow roots it tells of in the document, with those
  // inside them that DevTools tells of their hosts, are handed to the world, which takes the
  // window's layout down again with their trees (and the tree is read again: their
  // transitions are held only then).
  void FindClosedRoots() {
    ReadLayout([this](const UnseenLayout& layout) {
      std::vector<CefRefPtr<CefDictionaryValue>> describe;
      for (int host : layout.closedHosts) {
        CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
        d->SetInt("backendNodeId", host);
        d->SetInt("depth", -1);
        d->SetBool("pierce", true);
        describe.push_back(d);
      }
      if (describe.empty()) return UseWindowLayout(layout);
      CallEach("DOM.describeNode", describe, [this](const std::vector<std::string>& hosts) {
        std::vector<CefRefPtr<CefDictionaryValue>> resolve;
        std::set<int> found;  // a slotted host's tree is in its slot's host's as well
        for (const std::string& host : hosts)
          for (int root : ClosedRootsIn(host)) {
            if (!found.insert(root).second) continue;
            CefRefPtr<CefDictionaryValue> r = CefDictionaryValue::Create();
            r->SetInt("backendNodeId", root);
            r->SetString("objectGroup", kClosedGroup);
            if (world_) r->SetInt("executionContextId", world_);
            resolve.push_back(r);
          }
        if (resolve.empty()) return Abandon("no closed shadow root was told of: " + hosts[0]);
        grouped_ = true;
        CallEach("DOM.resolveNode", resolve, [this](const std::vector<std::string>& roots) { TakeClosedRoots(roots); });
      });
    });
  }

  // The roots, each resolved in the world, are read there in their hosts' places from here on.
  void TakeClosedRoots(const std::vector<std::string>& resolved) {
    CefRefPtr<CefListValue> roots = CefListValue::Create();
    for (const std::string& root : resolved) {
      const std::string id = ObjectIdOf(root, "object");
      if (id.empty()) return Abandon("a closed shadow root was not resolved: " + root);
      CefRefPtr<CefDictionaryValue> arg = CefDictionaryValue::Create();
      arg->SetString("objectId", id);
      roots->SetDictionary(roots->GetSize(), arg);
    }
    // Called on the first root, in whichever world holds it.
    CefRefPtr<CefDictionaryValue> take = CefDictionaryValue::Create();
    take->SetString("objectId", ObjectIdOf(resolved[0], "object"));
    take->SetString("functionDeclaration",
                    "function (...roots) { return window.__vtrxShortView.takeClosed(...roots); }");
    take->SetList("arguments", roots);
    take->SetBool("returnByValue", true);
    const int count = static_cast<int>(resolved.size());
    Call("Runtime.callFunctionOn", take, [this, count](bool ok, const std::string& text) {
      ReleaseClosedGroup();
      CefRefPtr<CefValue> v = ok ? EvaluateAnswer(text) : nullptr;
      if (!v || v->GetType() != VTYPE_INT || v->GetInt() != count)
        return Abandon("the closed shadow roots found were not taken: " + text);
      LogInfo(*client_->logContext,
              "[PdfClient] The page's closed shadow trees are read: " + std::to_string(count) + " of them.");
      Call("Runtime.evaluate", Evaluation("window.__vtrxShortView.again()", world_),
           [this](bool ok, const std::string& text) { Taken(ok, text, false); });
    });
  }

  void ReleaseClosedGroup() {
    if (!grouped_) return;
    grouped_ = false;
    CefRefPtr<CefDictionaryValue> group = CefDictionaryValue::Create();
    group->SetString("objectGroup", kClosedGroup);
    Fire("Runtime.releaseObjectGroup", group);
  }

  // The window's layout tree, compared with each view's where it lays out what the world
  // cannot see.
  void UseWindowLayout(const UnseenLayout& layout) {
    unseen_ = layout.any;
    windowLayout_ = layout;
    unseenHolds_ = std::max(window_, height_);
    MeasureViews();
  }

  // The 1 px view tells the content's height, the first view to try. Where the page's flow
  // shrank with it and boxes are placed over it, it is read whole: what it tells may put the
  // least view past that one, which is then not tried.
  void MeasureViews() {
    Check(1, true, [this](int oneView, const ViewVerdict& first) {
      if (oneView <= 0) return Abandon("no height in a 1 px view");
      const int upper = std::max(window_, height_);
      // Content that only grows as the view shrinks (lines narrowed by it) is laid out as the
      // window does in no shorter view than the window itself.
      if (oneView >= upper) return Finish(upper);
      if (ContentViewShort(oneView, first.need)) {
        LogInfo(*client_->logContext, "[PdfClient] A view as tall as the content's " + std::to_string(oneView) +
                                          "px is too short, as the 1 px view tells; finding the least view "
                                          "that lays the page out as its window does.");
        return Search(PastContentView(oneView, upper, first.need));
      }
      Check(oneView, false, [this, oneView, upper](int, const ViewVerdict& verdict) {
        if (verdict.holds) return Finish(oneView);
        LogInfo(*client_->logContext, "[PdfClient] A view as tall as the content's " + std::to_string(oneView) +
                                          "px lays the page out otherwise than its window; finding the least "
                                          "view that does not.");
        Search(FirstView(oneView, upper, verdict.need));
      });
    });
  }

  // Tries the search's view, until the least view that holds the page is found. A view that
  // could not be compared within its work leaves the least one found so far.
  void Search(const ViewSearch& search) {
    if (!search.view) return Finish(search.hi);
    Check(
        search.view, false,
        [this, search](int, const ViewVerdict& verdict) { Search(NextView(search, verdict)); }, search.hi,
        OnlyVerdict(search));
  }

  // The content's height in a view viewHeight px tall and that view's verdict; with
  // heightOnly, the height alone unless the page's flow shrank with the view under placed
  // boxes; with verdictOnly, the verdict without what a miss needs.
  // Each view that does not hold the page tells why in the log. Past its work, the answer is
  // held (a view known to hold the page), else the window's.
  void Check(int viewHeight, bool heightOnly, std::function<void(int height, const ViewVerdict& verdict)> then,
             int held = 0, bool verdictOnly = false) {
    Fire("Emulation.setDeviceMetricsOverride", ViewParams(viewHeight));
    ++views_;
    const std::string check = "window.__vtrxShortView.check(" + std::to_string(viewHeight) +
                              (heightOnly ? ", true)" : verdictOnly ? ", false, true)" : ")");
    Call("Runtime.evaluate", Evaluation(check, world_), [this, viewHeight, then, held](bool, const std::string& answer) {
      CefRefPtr<CefValue> v = EvaluateAnswer(answer);
      CefRefPtr<CefDictionaryValue> d = v && v->GetType() == VTYPE_DICTIONARY ? v->GetDictionary() : nullptr;
      // The view the page was read in tells whether it was resized.
      if (static_cast<int>(GetDictDouble(d, "view")) != viewHeight)
        return Abandon("the view could not be resized to " + std::to_string(viewHeight) + "px: " + answer);
      work_ = std::max(work_, static_cast<long long>(GetDictDouble(d, "work")));
      if (GetDictBool(d, "ranOut")) {
        if (!held) return Abandon("the layout was not compared within the work allowed");
        LogInfo(*client_->logContext, "[PdfClient] " + std::to_string(viewHeight) +
                                          " px: not compared within the work allowed; " + std::to_string(held) +
                                          " px holds the page.");
        return Finish(held);
      }
      ViewVerdict verdict;
      verdict.holds = GetDictBool(d, "holds");
      verdict.need = static_cast<int>(GetDictDouble(d, "need"));
      const std::string why = d && d->GetType("why") == VTYPE_STRING ? d->GetString("why").ToString() : "";
      if (!verdict.holds && !why.empty())
        LogInfo(*client_->logContext, "[PdfClient] " + std::to_string(viewHeight) + " px: " + why);
      verdict.below = verdict.holds ? static_cast<int>(GetDictDouble(d, "below")) : 0;
      if (verdict.below > 0 && d->GetType("belowWhy") == VTYPE_STRING)
        LogInfo(*client_->logContext, "[PdfClient] " + std::to_string(verdict.below) +
                                          " px: " + d->GetString("belowWhy").ToString() + " (told by the " +
                                          std::to_string(viewHeight) + " px view)");
      then(static_cast<int>(GetDictDouble(d, "height")), verdict);
    });
  }

  CefRefPtr<CefDictionaryValue> ViewParams(int viewHeight) { return ViewOverride(width_, viewHeight, height_); }

  // The least view that holds the page, as far as the world could tell; what it cannot see
  // may still need a taller one.
  void Finish(int height) {
    if (unseen_ && height < unseenHolds_) return Confirm(height);
    if (shoot_ && world_) return Shoot(height);
    PutBack(height);
  }

  // The layout tree as laid out in the current view.
  void ReadLayout(std::function<void(const UnseenLayout&)> then) {
    CefRefPtr<CefDictionaryValue> params = CefDictionaryValue::Create();
    CefRefPtr<CefListValue> styles = CefListValue::Create();
    styles->SetString(0, "position");
    styles->SetString(1, "font-size");
    params->SetList("computedStyles", styles);
    Call("DOMSnapshot.captureSnapshot", params,
         [then](bool ok, const std::string& text) { then(ok ? ReadUnseenLayout(text) : UnseenLayout()); });
  }

  // Whether the view viewHeight px tall lays out what the world cannot see as the window
  // does; a view that does not tells why in the log.
  void CompareUnseen(int viewHeight, std::function<void(bool holds)> then) {
    Fire("Emulation.setDeviceMetricsOverride", ViewParams(viewHeight));
    ReadLayout([this, viewHeight, then](const UnseenLayout& layout) {
      const std::string why = UnseenDiffers(windowLayout_, layout);
      if (why.empty()) {
        unseenHolds_ = std::min(unseenHolds_, viewHeight);
        return then(true);
      }
      LogInfo(*client_->logContext, "[PdfClient] " + std::to_string(viewHeight) + " px: " + why);
      then(false);
    });
  }

  void Confirm(int height) {
    CompareUnseen(height, [this, height](bool holds) {
      if (holds) return Finish(height);
      Climb(height, unseenHolds_);
    });
  }

  // Halves the way between a view that does not hold the page and one that does, each view
  // read by the world and from the layout tree.
  void Climb(int lo, int hi) {
    if (hi - lo <= 1) return Finish(hi);
    const int mid = lo + (hi - lo) / 2;
    Check(
        mid, false,
        [this, lo, mid, hi](int, const ViewVerdict& verdict) {
          if (!verdict.holds) return Climb(mid, hi);
          CompareUnseen(mid, [this, lo, mid, hi](bool holds) { holds ? Climb(lo, mid) : Climb(mid, hi); });
        },
        hi, true);
  }

  // The PNG is taken here, in a view one pixel taller than the content, while the page
  // stands with its transitions off: it hears nothing of that view, starts nothing for it,
  // and is drawn as its window draws it. Without a shot the PNG route takes its own.
  void Shoot(int height) {
    const int view = height + 1;
    Fire("Emulation.setDeviceMetricsOverride", ViewParams(view));
    Call("Runtime.evaluate", Evaluation("window.__vtrxShortView.draw()", world_),
         [this, height, view](bool, const std::string& text) {
           CefRefPtr<CefValue> v = EvaluateAnswer(text);
           if (!v || v->GetType() != VTYPE_INT || v->GetInt() != view) return PutBack(height);
           DrawFrames(height, view);
         });
  }

  // The page's frames (iframes, objects, embeds) are shot once their documents are drawn in
  // the shot's view. While the page stands, a document still loading never finishes, and
  // Chromium leaves out of its drawing a frame of another origin that was hidden (the 1 px
  // view, the undrawn root) until an update of the view has found it shown: the update that
  // follows the view's change still draws it blank. Each update looks at every frame, nested
  // ones too, so one update of the shot's view, drawn and discarded, comes first.
  void DrawFrames(int height, int view) {
    std::vector<CefString> frames;
    browser_->GetFrameIdentifiers(frames);
    if (frames.size() <= 1) return Capture(height, view);
    if (browser_->IsLoading()) {
      LogInfo(*client_->logContext, "[PdfClient] A frame of the page is still loading, which it cannot finish "
                                    "while the page stands: the PNG is shot with the page held, running.");
      return PutBack(height);
    }
    LogInfo(*client_->logContext, "[PdfClient] Drawing the shot's view once before it is captured, for its frames.");
    CefRefPtr<CefDictionaryValue> draft = ShotParams(view);
    draft->SetString("format", "jpeg");
    draft->SetInt("quality", 0);
    Call("Page.captureScreenshot", draft, [this, height, view](bool ok, const std::string& text) {
      if (ok) return Capture(height, view);
      LogInfo(*client_->logContext, "[PdfClient] The shot's view was not drawn (" + text +
                                        "): the PNG is shot with the page held, running.");
      PutBack(height);
    });
  }

  void Capture(int height, int view) {
    LogInfo(*client_->logContext, "[PdfClient] Starting Page.captureScreenshot...");
    Call("Page.captureScreenshot", ShotParams(view), [this, height](bool ok, const std::string& text) {
      if (ok) client_->pngShot = text;
      PutBack(height);
    });
  }

  // The whole view, scaled as the PNG asks.
  CefRefPtr<CefDictionaryValue> ShotParams(int view) {
    CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
    d->SetString("format", "png");
    const double s = client_->scale > 0 ? client_->scale / 100.0 : 1.0;
    if (s != 1.0) {
      CefRefPtr<CefDictionaryValue> clip = CefDictionaryValue::Create();
      clip->SetDouble("x", 0);
      clip->SetDouble("y", 0);
      clip->SetDouble("width", width_);
      clip->SetDouble("height", view);
      clip->SetDouble("scale", s);
      d->SetDictionary("clip", clip);
    }
    return d;
  }

  void PutBack(int height) {
    // The view is back, and the page's styles as they were, before the page runs again.
    Fire("Emulation.clearDeviceMetricsOverride", nullptr);
    Call("Runtime.evaluate", Evaluation(kEndShortView, world_), [this, height](bool, const std::string& text) {
      begun_ = false;
      CefRefPtr<CefValue> v = EvaluateAnswer(text);
      if (!v || v->GetType() != VTYPE_INT || v->GetInt() != height_)
        return Abandon("the view could not be put back: " + text);
      LogInfo(*client_->logContext, "[PdfClient] The page was read in " + std::to_string(views_) +
                                        " views, with " + std::to_string(work_) + " units of work.");
      // The reading is done and stands, however long the debugger takes to go off.
      TurnOff();
      End(height);
    });
  }

  // The page runs on, in its own view, its observers given back as it does, and the debugger
  // goes off; until it answers, the page's own pauses are let go.
  void TurnOff() {
    if (!debugger_ || disableId_) return;
    Fire("Debugger.resume", nullptr);
    HoldFrames("release");
    disableId_ = client_->nextDevToolsId++;
    browser_->GetHost()->ExecuteDevToolsMethod(disableId_, "Debugger.disable", CefDictionaryValue::Create());
  }

  // Puts everything back without waiting, and answers the window's height.
  void Abandon(const std::string& why) {
    if (over_) return;
    LogInfo(*client_->logContext, "[PdfClient] The page's height was not read in a 1 px view (" + why +
                                      "); its window's is used.");
    Fire("Emulation.clearDeviceMetricsOverride", nullptr);
    ReleaseClosedGroup();
    DisableDom();
    if (begun_) Fire("Runtime.evaluate", Evaluation(kEndShortView, world_));
    TurnOff();
    End(window_);
  }

  void End(int height) {
    if (over_) return;
    over_ = true;
    pending_ = nullptr;
    batch_.clear();
    batchThen_ = nullptr;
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

  // Every call sent at once, their answers taken together: each call's, or "" where it failed.
  using Each = std::function<void(const std::vector<std::string>& answers)>;
  void CallEach(const std::string& method, const std::vector<CefRefPtr<CefDictionaryValue>>& params, Each then) {
    if (params.empty()) return then({});
    batch_.clear();
    batchAnswers_.assign(params.size(), std::string());
    batchThen_ = std::move(then);
    Arm(kStepTimeoutMs, "no answer to " + method);
    std::vector<int> ids;
    for (size_t i = 0; i < params.size(); ++i) {
      ids.push_back(client_->nextDevToolsId++);
      batch_[ids.back()] = i;
    }
    for (size_t i = 0; i < params.size(); ++i) browser_->GetHost()->ExecuteDevToolsMethod(ids[i], method, params[i]);
  }

  static CefRefPtr<CefDictionaryValue> DictOf(const std::string& text) {
    CefRefPtr<CefValue> v = CefParseJSON(text, JSON_PARSER_RFC);
    return v && v->GetType() == VTYPE_DICTIONARY ? v->GetDictionary() : nullptr;
  }

  static CefRefPtr<CefListValue> ListOf(const std::string& text, const std::string& key) {
    CefRefPtr<CefDictionaryValue> d = DictOf(text);
    return d && d->GetType(key) == VTYPE_LIST ? d->GetList(key) : nullptr;
  }

  // The objectId of the remote object at key.
  static std::string ObjectIdOf(CefRefPtr<CefDictionaryValue> d, const std::string& key) {
    CefRefPtr<CefDictionaryValue> o = d && d->GetType(key) == VTYPE_DICTIONARY ? d->GetDictionary(key) : nullptr;
    return o && o->GetType("objectId") == VTYPE_STRING ? o->GetString("objectId").ToString() : std::string();
  }
  static std::string ObjectIdOf(const std::string& text, const std::string& key) {
    return ObjectIdOf(DictOf(text), key);
  }

  // The closed shadow roots in a DOM.describeNode answer, at any depth of its node's own tree
  // and shadow trees (not its frames' documents, which are out of the world's reach), by
  // backend node id.
  static std::vector<int> ClosedRootsIn(const std::string& text) {
    std::vector<int> roots;
    CefRefPtr<CefDictionaryValue> d = DictOf(text);
    std::vector<CefRefPtr<CefDictionaryValue>> nodes;
    if (d && d->GetType("node") == VTYPE_DICTIONARY) nodes.push_back(d->GetDictionary("node"));
    while (!nodes.empty()) {
      CefRefPtr<CefDictionaryValue> n = nodes.back();
      nodes.pop_back();
      for (const char* key : {"children", "shadowRoots"}) {
        CefRefPtr<CefListValue> list = n->GetType(key) == VTYPE_LIST ? n->GetList(key) : nullptr;
        for (size_t i = 0; list && i < list->GetSize(); ++i) {
          CefRefPtr<CefDictionaryValue> c = list->GetType(i) == VTYPE_DICTIONARY ? list->GetDictionary(i) : nullptr;
          if (!c) continue;
          nodes.push_back(c);
          if (std::string(key) == "shadowRoots" && c->GetString("shadowRootType").ToString() == "closed" &&
              GetDictDouble(c, "backendNodeId") > 0)
            roots.push_back(static_cast<int>(GetDictDouble(c, "backendNodeId")));
        }
      }
    }
    return roots;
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
  const bool shoot_;  // a PNG is taken in the view found
  bool unseen_ = false;            // what the world cannot see is compared from the layout tree
  UnseenLayout windowLayout_;      // as the window lays it out
  int unseenHolds_ = 2147483647;   // the least view known to lay it out as the window does
  Done done_;
  int width_ = 0, height_ = 0;  // the view
  int world_ = 0;               // the engine's own world; 0 for the page's, when it runs no scripts
  int pendingId_ = 0;
  int pauseId_ = 0;
  int worldId_ = 0;
  int disableId_ = 0;
  Then pending_;
  int generation_ = 0;  // moves on with every answer: a timer armed before it is stale
  long long work_ = 0;  // the work the page's reading took, as it last told
  int views_ = 0;       // the views it was read in
  bool debugger_ = false;
  bool enabled_ = false;
  bool waitingForPause_ = false;
  bool framesHeld_ = false;
  bool begun_ = false;
  bool over_ = false;
  std::string pauseScript_;  // the script of the measurement's own pause
  std::map<int, size_t> batch_;  // the calls sent at once still unanswered, by id: their places
  std::vector<std::string> batchAnswers_;
  Each batchThen_;
  bool domEnabled_ = false;
  bool grouped_ = false;  // handles in kClosedGroup may be held

  IMPLEMENT_REFCOUNTING(ShortViewMeasure);
};

}  // namespace

CefRefPtr<CefDictionaryValue> ViewOverride(int width, int viewHeight, int windowHeight) {
  // The view's width and screen stay; only its height changes, and Chromium draws nothing new.
  CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
  d->SetInt("width", width);
  d->SetInt("height", viewHeight);
  d->SetInt("deviceScaleFactor", 1);
  d->SetBool("mobile", false);
  d->SetInt("screenWidth", width);
  d->SetInt("screenHeight", windowHeight);
  d->SetBool("dontSetVisibleSize", true);
  return d;
}

std::string MeasurementHoldCall(const PdfClient& client, const std::string& step) {
  const std::string& name = client.measurementHoldName;
  return "typeof " + name + " === 'function' && " + name + "('" + step + "')";
}

void HoldOtherFrames(const PdfClient& client, CefRefPtr<CefBrowser> browser, const std::string& step) {
  if (!client.enableJavascript) return;
  std::vector<CefString> ids;
  browser->GetFrameIdentifiers(ids);
  const std::string call = MeasurementHoldCall(client, step);
  for (const CefString& id : ids) {
    CefRefPtr<CefFrame> frame = browser->GetFrameByIdentifier(id);
    if (frame && !frame->IsMain()) frame->ExecuteJavaScript(call, "", 0);
  }
}

void PdfClient::MeasureContentHeight(CefRefPtr<CefBrowser> b, std::function<void(int)> done, bool shoot) {
  PdfClient* self = this;
  pngShot.clear();
  EvaluateScript(b, kScrollHeightExpression, false, [self, b, done, shoot](bool, const std::string& text) {
    self->ReleaseDevToolsRegistration();
    const int h = AnswerNumber(text);
    const int view = self->renderHandler ? self->renderHandler->viewHeight : 0;
    // A page taller than its window has its own height. One that is not reads the window's:
    // when that window is ours (no viewportHeight), the page is measured in a 1 px view.
    if (self->viewportHeight > 0 || view <= 1 || h > view) {
      done(h);
      return;
    }
    CefRefPtr<ShortViewMeasure> measure = new ShortViewMeasure(self, b, h, shoot, done);
    // A shot in the window's layout shows the images the window does: those still loading
    // arrive first.
    if (!shoot || !self->lazyImagesLoadingEnabled) return measure->Start();
    self->pngImagesAwaited = true;
    self->AwaitPageImages(b, [self, measure] {
      if (!self->finished.load() && !self->IsStaleRun()) measure->Start();
    });
  });
}
