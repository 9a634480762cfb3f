// The content height of the page, read apart from the window the page is shown in.
#include "capture/content_height.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "capture/page_script.h"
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
// The DevTools handles of the layout tree's nodes, let go once the world holds them, and of
// the pseudo-elements whose boxes DevTools tells, let go at the end.
constexpr char kTreeGroup[] = "vtrx-layout-tree";
constexpr char kPseudoGroup[] = "vtrx-pseudo-elements";
// What the layout tree's answer may take: its nodes explain it, their attributes and text
// (an inline image of megabytes) do not.
constexpr long long kTreeBytes = 1 << 20;
constexpr long long kTreeBytesPerNode = 512;
// The times a view's check may ask for what its rules need before it is asked again.
constexpr int kMostRounds = 4;
// How many calls go out at once, and how many nodes are handed to the script at once: a
// step of many is taken a slice at a time, so that other conversions go on between them.
constexpr size_t kSlice = 512;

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
// What that world cannot read as elements (closed shadow trees, pseudo-elements, frames'
// documents) it is handed, from Chromium's layout tree and DevTools' boxes, and compares by
// the same rules. Every step is bounded; a measurement that cannot finish, or that the
// conversion's end cuts short, puts everything back, lets the page go and answers the
// window's height, saying why.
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
    // The conversion's end, whatever ends it, lets the page go at once.
    CefRefPtr<ShortViewMeasure> self = this;
    client_->endMeasurement = [self] { self->Abandon("the conversion ended"); };
    // Without page scripts nothing can see the view: it is measured as it stands.
    if (!client_->enableJavascript) return Begin();
    // Turned off on every way out, whether or not its answer came.
    debugger_ = true;
    Call("Debugger.enable", nullptr, kPauseTimeoutMs, [this](bool ok, const std::string& text) {
      if (!ok) return Abandon("the debugger is not available: " + text);
      enabled_ = true;
      if (!world_) Arm(kStepTimeoutMs, "no answer to Page.createIsolatedWorld");
      PauseWhenReady();
    });
    // The engine's world, made with the document, is there by now on most pages; where it
    // is still on its way, it comes while the debugger comes on.
    client_->WithEngineWorld(browser_, [self](int context) {
      if (self->over_) return;
      self->world_ = context;
      if (!self->world_) return self->Abandon("no world of the engine's own");
      self->AskTreeLikely();
      self->PauseWhenReady();
    });
  }

  void OnDevToolsMethodResult(CefRefPtr<CefBrowser>, int message_id, bool success, const void* result,
                              size_t size) override {
    // Run while the page stood at a debugger statement of its own, the pause's statement
    // passed without stopping: it is asked again once the page goes on.
    if (!over_ && waitingForPause_ && message_id == pauseId_)
      return success ? Pause() : Abandon("the page could not be paused");
    if (message_id == likelyId_) {
      CefRefPtr<CefValue> v =
          success ? EvaluateAnswer(std::string(static_cast<const char*>(result), size)) : nullptr;
      treeLikely_ = v && v->GetType() == VTYPE_BOOL && v->GetBool();
      return;
    }
    if (placedId_ && message_id == placedId_) {
      if (over_) return;
      placedAnswer_ = success ? std::string(static_cast<const char*>(result), size) : std::string();
      placedAnswered_ = true;
      if (!placedThen_) return;
      auto then = std::move(placedThen_);
      placedThen_ = nullptr;
      ++generation_;
      return then();
    }
    if (message_id == disableId_) {
      debugger_ = false;
      if (over_) registration_ = nullptr;
      return;
    }
    auto each = batch_.find(message_id);
    if (!over_ && each != batch_.end()) {
      // Each answer is read as it comes, so that many never hold the thread at once.
      if (success)
        batchAnswers_[each->second] =
            batchKeep_(batchFrom_ + each->second, std::string(static_cast<const char*>(result), size));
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
  using Next = std::function<void()>;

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

  // Transitions off from here on, the window's layout taken down, and what the world
  // reaches of the page counted, while Chromium counts the same (a DevTools search that every
  // node matches, run in C++ over every tree, without a node sent back). Where Chromium counts
  // more (a closed shadow tree, a frame of another origin in the page's process), or the
  // page shows a frame's document or has a sheet the world cannot read, Chromium's layout
  // tree is read, and the window's layout taken down again with what it tells. Where a sheet
  // of the document could not be read as the debugger came on, the tree is asked before the
  // script and read apart while it runs.
  void Begin() {
    begun_ = true;
    domEnabled_ = true;
    Fire("DOM.enable", nullptr);
    CefRefPtr<CefDictionaryValue> search = CefDictionaryValue::Create();
    search->SetString("query", "");
    search->SetBool("includeUserAgentShadowDOM", false);
    std::vector<std::pair<std::string, CefRefPtr<CefDictionaryValue>>> calls = {{"DOM.performSearch", search}};
    const bool early = treeLikely_;
    if (early) calls.push_back({"DOMSnapshot.captureSnapshot", TreeParams()});
    // The script comes whole, compiled once the debugger is on: compiled ahead (while the
    // conversion waits), it is parsed again for its source positions as the debugger comes
    // on, which costs more than compiling it here.
    calls.push_back(
        {"Runtime.evaluate", Evaluation(std::string(kShortViewJs) + "\n;window.__vtrxShortView.begin()", world_)});
    const auto keep = [this, early](size_t call, const std::string& answer) {
      if (call == 0) earlyCount_ = GetDictInt(DictOf(answer), "resultCount");
      if (!early || call != 1) return answer;
      ReadEarlyTree(answer);
      return std::string();
    };
    beginning_ = true;
    CallEach(calls, keep, [this](const std::vector<std::string>& all) {
               beginning_ = false;
               const std::vector<std::string> answers = {all.front(), all.back()};
               CefRefPtr<CefDictionaryValue> found = DictOf(answers[0]);
               if (found && found->GetType("searchId") == VTYPE_STRING) {
                 CefRefPtr<CefDictionaryValue> discard = CefDictionaryValue::Create();
                 discard->SetString("searchId", found->GetString("searchId"));
                 Fire("DOM.discardSearchResults", discard);
               }
               DisableDom();
               CefRefPtr<CefValue> v = EvaluateAnswer(answers[1]);
               if (v && v->GetType() == VTYPE_STRING) return Abandon(v->GetString().ToString());
               CefRefPtr<CefDictionaryValue> survey = v && v->GetType() == VTYPE_DICTIONARY ? v->GetDictionary() : nullptr;
               if (!survey) return Abandon("the page's styles were not held within the work allowed: " + answers[1]);
               counted_ = found ? GetDictInt(found, "resultCount") : -1;
               if (counted_ < 0) return Abandon("Chromium did not count the page's nodes: " + answers[0]);
               reached_ = GetDictInt(survey, "nodes");
               unread_ = GetDictBool(survey, "unread");
               const bool read = survey->HasKey("read");
               if (counted_ == reached_ && read) return Taken(survey);
               if (counted_ != reached_)
                 LogInfo(*client_->logContext, "[PdfClient] Chromium counts " + std::to_string(counted_) +
                                                   " nodes of the page's trees, the measurement reaches " +
                                                   std::to_string(reached_) + ": the layout tree is read.");
               // Where the tree is read only for a sheet's pseudo-elements, the one asked
               // before the script tells them: its holds make or place none. Closed trees and
               // frames' documents are read from a tree taken in the layout the script holds.
               if (counted_ == reached_ && unread_ && GetDictInt(survey, "frames") == 0 && UseEarlyTree()) return;
               ++earlyToken_;
               ReadTree(0, [this](const LayoutTree& tree) { UseTree(tree); });
             });
  }

  // Whether a sheet of the document cannot be read, asked as the debugger comes on: a guess
  // that only tells when the layout tree is asked.
  void AskTreeLikely() {
    likelyId_ = client_->nextDevToolsId++;
    browser_->GetHost()->ExecuteDevToolsMethod(
        likelyId_, "Runtime.evaluate",
        Evaluation("(() => { for (const s of document.styleSheets) { try { s.cssRules; } catch (e) { return true; } }"
                   " return false; })()",
                   world_));
  }

  // The layout tree asked before the script, read apart while it runs; past the bytes the
  // page's nodes explain, or where they were not counted, it is asked again as usual.
  void ReadEarlyTree(std::string text) {
    if (earlyCount_ < 0 || static_cast<long long>(text.size()) > kTreeBytes + kTreeBytesPerNode * earlyCount_) return;
    early_ = EarlyTree::kReading;
    CefRefPtr<ShortViewMeasure> self = this;
    const int token = earlyToken_;
    ReadLayoutTreeApart(std::move(text), [self, token](LayoutTree tree) {
      if (self->over_ || self->earlyToken_ != token) return;
      self->earlyTree_ = std::move(tree);
      self->early_ = self->earlyTree_.failure.empty() ? EarlyTree::kRead : EarlyTree::kNone;
      if (self->early_ == EarlyTree::kRead && self->beginning_) self->ReadPlaced();
      if (!self->earlyThen_) return;
      auto then = std::move(self->earlyThen_);
      self->earlyThen_ = nullptr;
      ++self->generation_;
      then();
    });
  }

  // Where the tree read before the script tells only pseudo-elements that the script can
  // find by their elements' places, or none, the window's layout is taken down with them at
  // once, asked right behind the script: the script itself answers null where the tree was
  // to be read for more than a sheet's sake.
  void ReadPlaced() {
    const LayoutTree& tree = earlyTree_;
    if (tree.pseudoPlaces.empty() || !tree.frameOwners.empty() || tree.pseudos.size() > kSlice) return;
    placedId_ = client_->nextDevToolsId++;
    const long long work = std::min<long long>(tree.work + static_cast<long long>(tree.pseudos.size()), 1 << 30);
    browser_->GetHost()->ExecuteDevToolsMethod(
        placedId_, "Runtime.evaluate",
        Evaluation("window.__vtrxShortView.readPlaced(" + std::to_string(earlyCount_) + "," + std::to_string(work) +
                       "," + JsString(tree.pseudoPlaces) + ")",
                   world_));
  }

  // The layout taken down with the placed pseudo-elements, once its answer is there; where the
  // script took none, the pseudo-elements are handed in as usual.
  void TakePlaced() {
    if (!placedAnswered_) {
      Arm(kStepTimeoutMs, "the window's layout was not taken down");
      placedThen_ = [this] { TakePlaced(); };
      return;
    }
    CefRefPtr<CefValue> v = placedAnswer_.empty() ? nullptr : EvaluateAnswer(placedAnswer_);
    if (!v || v->GetType() != VTYPE_DICTIONARY) return UseTree(earlyTree_);
    tree_ = earlyTree_;
    tree_.work = 0;  // counted by the script
    treeRead_ = true;
    Taken(v->GetDictionary());
  }

  // Goes on with the tree read before the script, once it is read; false where there is none.
  bool UseEarlyTree() {
    if (early_ == EarlyTree::kNone) return false;
    if (early_ == EarlyTree::kRead) {
      if (placedId_) {
        TakePlaced();
        return true;
      }
      UseTree(earlyTree_);
      return true;
    }
    Arm(kStepTimeoutMs, "the layout tree was not read");
    earlyThen_ = [this] {
      if (early_ == EarlyTree::kRead) return UseTree(earlyTree_);
      ReadTree(0, [this](const LayoutTree& tree) { UseTree(tree); });
    };
    return true;
  }

  void DisableDom() {
    if (!domEnabled_) return;
    domEnabled_ = false;
    Fire("DOM.disable", nullptr);
  }

  // Chromium's layout tree in the current view (0: the window's), read apart from the UI
  // thread. Its size must follow the page's nodes: an answer larger than they explain (an
  // inline image of megabytes in an attribute) is not read, and the page is not compared.
  void ReadTree(int view, std::function<void(const LayoutTree&)> then) {
    Call("DOMSnapshot.captureSnapshot", TreeParams(), [this, view, then](bool ok, std::string text) {
      if (!ok) return CannotCompare(view, "the layout tree was not read: " + text);
      const long long nodes = std::max(counted_, reached_);
      const long long bound = kTreeBytes + kTreeBytesPerNode * nodes;
      if (static_cast<long long>(text.size()) > bound)
        return CannotCompare(view, "the layout tree takes " + std::to_string(text.size() >> 10) + " KB for " +
                              std::to_string(nodes) + " nodes, more than their layout explains");
      Arm(kStepTimeoutMs, "the layout tree was not read");
      CefRefPtr<ShortViewMeasure> self = this;
      const int generation = generation_;
      ReadLayoutTreeApart(std::move(text), [self, generation, view, then](LayoutTree tree) {
        if (self->over_ || self->generation_ != generation) return;
        ++self->generation_;
        if (!tree.failure.empty()) return self->CannotCompare(view, tree.failure);
        then(tree);
      });
    });
  }

  static CefRefPtr<CefDictionaryValue> TreeParams() {
    CefRefPtr<CefDictionaryValue> params = CefDictionaryValue::Create();
    CefRefPtr<CefListValue> styles = CefListValue::Create();
    for (const char* style : {"position", "font-size", "transition-duration", "transition-delay"})
      styles->SetString(styles->GetSize(), style);
    params->SetList("computedStyles", styles);
    return params;
  }

  // A step in a view that cannot be compared: past the least view found to hold, the window's.
  void CannotCompare(int view, const std::string& why) {
    if (view > 0 && held_ > 0) {
      LogInfo(*client_->logContext, "[PdfClient] " + std::to_string(view) + " px: " + why + "; " +
                                        std::to_string(held_) + " px holds the page.");
      return Finish(held_);
    }
    Abandon(why);
  }

  // The window's layout tree: the closed shadow trees it tells of are handed to the world (and
  // those inside them, where Chromium still counts more), then, where a sheet could not be
  // read, the pseudo-elements it lays out, and frames' documents.
  void UseTree(const LayoutTree& tree) {
    tree_ = tree;
    treeRead_ = true;
    TakeClosed(tree_.closedTops, false);
  }

  void TakeClosed(const std::vector<int>& nodes, bool inner) {
    if (counted_ <= reached_ || nodes.empty()) return CloseTrees(inner);
    Resolve(nodes, "takeClosed", [this, inner](int taken) {
      Evaluate("window.__vtrxShortView.count()", [this, inner, taken](CefRefPtr<CefValue> v, const std::string&) {
        CefRefPtr<CefDictionaryValue> survey = v && v->GetType() == VTYPE_DICTIONARY ? v->GetDictionary() : nullptr;
        reached_ = GetDictInt(survey, "nodes");
        reachedDocuments_ = GetDictInt(survey, "documents");
        LogInfo(*client_->logContext, "[PdfClient] The page's closed shadow trees are read: " + std::to_string(taken) +
                                          (inner ? " more inside them." : " of them."));
        CloseTrees(inner);
      });
    });
  }

  // Where Chromium still counts more, trees inside closed ones are looked for once; what is
  // left can only be trees that stand in their hosts' boxes, or frames' documents the world
  // does not reach.
  void CloseTrees(bool inner) {
    if (counted_ > reached_ && !inner && !tree_.closedInner.empty()) return TakeClosed(tree_.closedInner, true);
    if (counted_ > reached_ && tree_.standingTops.empty() && tree_.documents - 1 <= reachedDocuments_)
      return Abandon(std::to_string(counted_ - reached_) + " nodes of the page are out of the measurement's reach");
    if (!unread_ || tree_.pseudos.empty()) return Frames();
    // With no frames' documents to hand in after them, they go in with the reading.
    if (tree_.frameOwners.empty()) return Resolve(tree_.pseudos, "pseudos", nullptr);
    Resolve(tree_.pseudos, "pseudos", [this](int) { Frames(); });
  }

  void Frames() {
    if (tree_.frameOwners.empty()) return Stand();
    Resolve(tree_.frameOwners, "frames", [this](int) { Stand(); }, tree_.frames);
  }

  // The hosts whose closed trees stand in their boxes are told to the world by their places
  // among the elements it reads, as it takes the window's layout down again.
  void Stand() { Read(true); }

  // Nodes of the layout tree, resolved in the world and handed to an entry point with the
  // work the tree took (and a JSON text, when given), a slice at a time so that no step
  // holds the thread for long; each slice answers how many it took, -1 past the work allowed.
  // Without a then, the last slice is handed in the same call that takes the window's layout
  // down (Read), and its answer is that reading's.
  void Resolve(const std::vector<int>& nodes, const std::string& entry, std::function<void(int)> then,
               const std::string& json = std::string(), size_t from = 0, int taken = 0) {
    if (from >= nodes.size()) return then ? then(taken) : Read(true);
    // A JSON text goes with its nodes, all in one slice.
    const size_t to = json.empty() ? std::min(nodes.size(), from + kSlice) : nodes.size();
    std::vector<CefRefPtr<CefDictionaryValue>> resolve;
    for (size_t k = from; k < to; ++k) {
      CefRefPtr<CefDictionaryValue> r = CefDictionaryValue::Create();
      r->SetInt("backendNodeId", nodes[k]);
      r->SetString("objectGroup", kTreeGroup);
      if (world_) r->SetInt("executionContextId", world_);
      resolve.push_back(r);
    }
    grouped_ = true;
    const auto objectId = [](size_t, const std::string& answer) { return ObjectIdOf(answer, "object"); };
    CallEach("DOM.resolveNode", resolve, objectId, [this, nodes, entry, then, json, from, to, taken](
                                                       const std::vector<std::string>& ids) {
      CefRefPtr<CefListValue> args = CefListValue::Create();
      CefRefPtr<CefDictionaryValue> work = CefDictionaryValue::Create();
      work->SetInt("value", static_cast<int>(std::min<long long>(tree_.work + static_cast<long long>(to - from),
                                                                 1 << 30)));
      tree_.work = 0;  // counted once
      args->SetDictionary(0, work);
      if (!json.empty()) {
        CefRefPtr<CefDictionaryValue> text = CefDictionaryValue::Create();
        text->SetString("value", json);
        args->SetDictionary(1, text);
      }
      for (const std::string& id : ids) {
        if (id.empty()) return Abandon("a node of the layout tree was not resolved");
        CefRefPtr<CefDictionaryValue> arg = CefDictionaryValue::Create();
        arg->SetString("objectId", id);
        args->SetDictionary(args->GetSize(), arg);
      }
      const bool read = !then && to == nodes.size();
      CefRefPtr<CefDictionaryValue> call = CefDictionaryValue::Create();
      call->SetInt("executionContextId", world_);
      call->SetString("functionDeclaration",
                      read ? "function (...a) { const v = window.__vtrxShortView, n = v." + entry +
                                 "(...a); return n < 0 ? n : v.read(true, " + StandingArg() + "); }"
                           : "function (...a) { return window.__vtrxShortView." + entry + "(...a); }");
      call->SetList("arguments", args);
      call->SetBool("returnByValue", true);
      Call("Runtime.callFunctionOn", call, [this, nodes, entry, then, json, to, taken, read](bool ok,
                                                                                          const std::string& text) {
        ReleaseGroup(kTreeGroup, grouped_);
        CefRefPtr<CefValue> v = ok ? EvaluateAnswer(text) : nullptr;
        if (read && v && v->GetType() == VTYPE_DICTIONARY) return Taken(v->GetDictionary());
        if (!v || v->GetType() != VTYPE_INT) return Abandon("the layout tree's nodes were not taken: " + text);
        if (v->GetInt() < 0) return Abandon("the layout tree was not compared within the work allowed");
        Resolve(nodes, entry, then, json, to, taken + v->GetInt());
      });
    });
  }

  void ReleaseGroup(const char* group, bool& held) {
    if (!held) return;
    held = false;
    CefRefPtr<CefDictionaryValue> g = CefDictionaryValue::Create();
    g->SetString("objectGroup", group);
    Fire("Runtime.releaseObjectGroup", g);
  }

  // The window's layout taken down again, with all that the layout tree told.
  void Read(bool withTree) {
    Evaluate("window.__vtrxShortView.read(" + std::string(withTree ? "true" : "false") + "," + StandingArg() + ")",
             [this](CefRefPtr<CefValue> v, const std::string& text) {
               CefRefPtr<CefDictionaryValue> d = v && v->GetType() == VTYPE_DICTIONARY ? v->GetDictionary() : nullptr;
               if (!d) return Abandon("the window's layout was not taken down: " + text);
               Taken(d);
             });
  }

  // The hosts whose closed trees stand in their boxes, as read() takes them.
  std::string StandingArg() const { return tree_.standingTops.empty() ? "null" : JsString(tree_.standing); }

  // The window's layout as taken down: where the world could not, why; where a shadow tree's
  // sheet turns out unreadable, the tree is read first after all; where the world's elements
  // are not those the tree told the places of, the trees that were to stand are read as the
  // others. Then the boxes that every view asks DevTools for are told in the window.
  void Taken(CefRefPtr<CefDictionaryValue> d) {
    CefRefPtr<CefValue> read = d->GetValue("read");
    if (read && read->GetType() == VTYPE_STRING) return Abandon(read->GetString().ToString());
    if (!read || read->GetType() != VTYPE_BOOL || !read->GetBool())
      return Abandon("the window's layout was not read within the work allowed");
    if (GetDictBool(d, "tree")) {
      unread_ = true;
      return ReadTree(0, [this](const LayoutTree& tree) { UseTree(tree); });
    }
    if (d->GetType("placed") == VTYPE_BOOL && !d->GetBool("placed")) {
      LogInfo(*client_->logContext, "[PdfClient] The pseudo-elements' elements were not told apart: "
                                    "they are handed in.");
      return Resolve(tree_.pseudos, "pseudos", nullptr);
    }
    if (d->GetType("stand") == VTYPE_BOOL && !d->GetBool("stand")) {
      LogInfo(*client_->logContext, "[PdfClient] The closed shadow trees' hosts were not told apart: "
                                    "their trees are read.");
      std::vector<int> tops;
      tops.swap(tree_.standingTops);
      return Resolve(tops, "takeClosed", [this](int) { Read(true); });
    }
    asked_ = Indexes(d, "asked");
    Supply(0, asked_, [this] { MeasureViews(); });
  }

  // The boxes DevTools tells of the world's entries, in the current view (0: the window),
  // handed to the world; one that has none there reads as nothing.
  void Supply(int view, const std::vector<int>& entries, Next then) {
    if (entries.empty()) return then();
    PseudoIds(entries, [this, view, entries, then] {
      std::vector<CefRefPtr<CefDictionaryValue>> ask;
      std::vector<int> asked;
      for (int entry : entries) {
        const auto id = pseudoIds_.find(entry);
        if (id == pseudoIds_.end() || id->second.empty()) continue;
        CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
        d->SetString("objectId", id->second);
        ask.push_back(d);
        asked.push_back(entry);
      }
      CallEach("DOM.getBoxModel", ask, BorderBox, [this, view, asked, then](const std::vector<std::string>& boxes) {
        // One that has none in this view reads as nothing.
        std::string list;
        for (size_t k = 0; k < asked.size(); ++k)
          list += std::string(k ? "," : "") + "[" + std::to_string(asked[k]) + "," +
                  (boxes[k].empty() ? std::string("0,0,0,0") : boxes[k]) + "]";
        Hand(view, static_cast<long long>(asked.size()), "{\"boxes\":[" + list + "]}", then);
      });
    });
  }

  // What DevTools told for a view, handed to the world with its work.
  void Hand(int view, long long work, const std::string& json, Next then) {
    Evaluate("window.__vtrxShortView.supply(" + std::to_string(view) + "," + std::to_string(work) + "," +
                 JsString(json) + ")",
             [this, view, then](CefRefPtr<CefValue> v, const std::string&) {
               if (!v || v->GetType() != VTYPE_BOOL) return Abandon("what DevTools told was not taken");
               if (!v->GetBool()) return CannotCompare(view, "not compared within the work allowed");
               then();
             });
  }

  // The world's pseudo-elements of entries, as DevTools objects, once; a slice at a time.
  void PseudoIds(const std::vector<int>& entries, Next then) {
    std::vector<int> missing;
    for (int entry : entries)
      if (!pseudoIds_.count(entry) && missing.size() < kSlice) missing.push_back(entry);
    if (missing.empty()) return then();
    std::string list;
    for (int entry : missing) list += (list.empty() ? "" : ",") + std::to_string(entry);
    CefRefPtr<CefDictionaryValue> objects = CefDictionaryValue::Create();
    objects->SetInt("contextId", world_);
    objects->SetString("expression", "window.__vtrxShortView.pseudoObjects([" + list + "])");
    objects->SetString("objectGroup", kPseudoGroup);
    pseudoGrouped_ = true;
    Call("Runtime.evaluate", objects, [this, entries, missing, then](bool ok, const std::string& text) {
      const std::string array = ok ? ObjectIdOf(text, "result") : std::string();
      if (array.empty()) return Abandon("the pseudo-elements' objects were not made: " + text);
      CefRefPtr<CefDictionaryValue> own = CefDictionaryValue::Create();
      own->SetString("objectId", array);
      own->SetBool("ownProperties", true);
      Call("Runtime.getProperties", own, [this, entries, missing, then](bool ok, const std::string& text) {
        CefRefPtr<CefListValue> props = ok ? ListOf(text, "result") : nullptr;
        if (!props) return Abandon("the pseudo-elements' objects were not told: " + text);
        for (int entry : missing) pseudoIds_[entry] = "";
        for (size_t k = 0; k < props->GetSize(); ++k) {
          CefRefPtr<CefDictionaryValue> prop = props->GetType(k) == VTYPE_DICTIONARY ? props->GetDictionary(k) : nullptr;
          if (!prop || prop->GetType("name") != VTYPE_STRING) continue;
          const std::string name = prop->GetString("name").ToString();
          if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
          const size_t at = static_cast<size_t>(std::stoul(name));
          if (at < missing.size()) pseudoIds_[missing[at]] = ObjectIdOf(prop, "value");
        }
        PseudoIds(entries, then);
      });
    });
  }

  CefRefPtr<CefDictionaryValue> ViewParams(int viewHeight) { return ViewOverride(width_, viewHeight, height_); }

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
    held_ = search.hi;
    Check(
        search.view, false,
        [this, search](int, const ViewVerdict& verdict) { Search(NextView(search, verdict)); }, OnlyVerdict(search));
  }

  // The content's height in a view viewHeight px tall and that view's verdict; with
  // heightOnly, the height alone unless the page's flow shrank with the view under placed
  // boxes; with verdictOnly, the verdict without what a miss needs. The boxes every view asks
  // DevTools for are told first, and any other a rule needed, before it is asked again.
  // Each view that does not hold the page tells why in the log. Past its work, the answer is
  // the least view known to hold the page, else the window's.
  void Check(int viewHeight, bool heightOnly, std::function<void(int height, const ViewVerdict& verdict)> then,
             bool verdictOnly = false) {
    Fire("Emulation.setDeviceMetricsOverride", ViewParams(viewHeight));
    ++views_;
    Supply(viewHeight, asked_, [this, viewHeight, heightOnly, then, verdictOnly] {
      Ask(viewHeight, heightOnly, then, verdictOnly, 0);
    });
  }

  void Ask(int viewHeight, bool heightOnly, std::function<void(int height, const ViewVerdict& verdict)> then,
           bool verdictOnly, int round) {
    const std::string check = "window.__vtrxShortView.check(" + std::to_string(viewHeight) +
                              (heightOnly ? ", true)" : verdictOnly ? ", false, true)" : ")");
    Evaluate(check, [this, viewHeight, heightOnly, then, verdictOnly, round](CefRefPtr<CefValue> v,
                                                                          const std::string& answer) {
      CefRefPtr<CefDictionaryValue> d = v && v->GetType() == VTYPE_DICTIONARY ? v->GetDictionary() : nullptr;
      // The view the page was read in tells whether it was resized.
      if (static_cast<int>(GetDictDouble(d, "view")) != viewHeight)
        return Abandon("the view could not be resized to " + std::to_string(viewHeight) + "px: " + answer);
      work_ = std::max(work_, static_cast<long long>(GetDictDouble(d, "work")));
      CefRefPtr<CefDictionaryValue> wants = DictAt(d, "wants");
      if (wants) {
        if (round >= kMostRounds) return CannotCompare(viewHeight, "what the rules needed was not told");
        return Fulfil(viewHeight, wants, [this, viewHeight, heightOnly, then, verdictOnly, round] {
          Ask(viewHeight, heightOnly, then, verdictOnly, round + 1);
        });
      }
      if (GetDictBool(d, "ranOut")) return CannotCompare(viewHeight, "not compared within the work allowed");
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

  // What a check needed: boxes in the window (told there, and the view set again after),
  // boxes in the view, and the view's layout tree for frames' documents.
  void Fulfil(int viewHeight, CefRefPtr<CefDictionaryValue> wants, Next then) {
    const std::vector<int> inWindow = Indexes(wants, "window");
    const std::vector<int> inView = Indexes(wants, "view");
    const bool tree = GetDictBool(wants, "tree");
    const auto rest = [this, viewHeight, inView, tree, then] {
      Supply(viewHeight, inView, [this, viewHeight, tree, then] {
        if (!tree) return then();
        ReadTree(viewHeight, [this, viewHeight, then](const LayoutTree& tree) {
          Hand(viewHeight, tree.work, "{\"frames\":" + tree.frames + "}", then);
        });
      });
    };
    if (inWindow.empty()) return rest();
    Fire("Emulation.setDeviceMetricsOverride", ViewParams(height_));
    Supply(0, inWindow, [this, viewHeight, rest] {
      Fire("Emulation.setDeviceMetricsOverride", ViewParams(viewHeight));
      rest();
    });
  }

  // The least view that holds the page.
  void Finish(int height) {
    if (shoot_ && world_) return Shoot(height);
    PutBack(height);
  }

  // The PNG is taken here, in a view one pixel taller than the content, while the page
  // stands with its transitions off: it hears nothing of that view, starts nothing for it,
  // and is drawn as its window draws it. Without a shot the PNG route takes its own.
  void Shoot(int height) {
    const int view = height + 1;
    Fire("Emulation.setDeviceMetricsOverride", ViewParams(view));
    Evaluate("window.__vtrxShortView.draw()", [this, height, view](CefRefPtr<CefValue> v, const std::string&) {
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
    Evaluate(kEndShortView, [this, height](CefRefPtr<CefValue> v, const std::string& text) {
      begun_ = false;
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

  // Puts everything back without waiting, and answers the window's height; a shot the page
  // was given for a view that is not the one answered goes with it.
  void Abandon(const std::string& why) {
    if (over_) return;
    LogInfo(*client_->logContext, "[PdfClient] The page's height was not read in a 1 px view (" + why +
                                      "); its window's is used.");
    client_->pngShot.clear();
    Fire("Emulation.clearDeviceMetricsOverride", nullptr);
    ReleaseGroup(kTreeGroup, grouped_);
    ReleaseGroup(kPseudoGroup, pseudoGrouped_);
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
    ReleaseGroup(kPseudoGroup, pseudoGrouped_);
    client_->endMeasurement = nullptr;
    // Only this measurement's registration, and only once the debugger is off: the client's
    // own may be a later step's.
    if (!debugger_) {
      registration_ = nullptr;
    } else {
      CefRefPtr<ShortViewMeasure> self = this;
      CefPostDelayedTask(TID_UI, [self] { self->registration_ = nullptr; }, kTurnOffTimeoutMs);
    }
    Done done = std::move(done_);
    // A conversion that ended meanwhile goes no further.
    if (!client_->finished.load()) done(height);
  }

  // An evaluation in the world, with its answer's value (null where there is none).
  void Evaluate(const std::string& expression, std::function<void(CefRefPtr<CefValue>, const std::string&)> then) {
    Call("Runtime.evaluate", Evaluation(expression, world_), [then](bool ok, const std::string& text) {
      then(ok ? EvaluateAnswer(text) : nullptr, text);
    });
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

  // Every call sent at once, their answers taken together: what keep makes of each call's, or
  // "" where it failed.
  using Each = std::function<void(const std::vector<std::string>& answers)>;
  using Keep = std::function<std::string(size_t call, const std::string& answer)>;
  void CallEach(const std::string& method, const std::vector<CefRefPtr<CefDictionaryValue>>& params, Keep keep,
                Each then) {
    std::vector<std::pair<std::string, CefRefPtr<CefDictionaryValue>>> calls;
    for (const auto& p : params) calls.emplace_back(method, p);
    CallEach(calls, std::move(keep), std::move(then));
  }
  // Calls of different methods, sent at once.
  void CallEach(const std::vector<std::pair<std::string, CefRefPtr<CefDictionaryValue>>>& calls, Keep keep, Each then,
                size_t from = 0, std::shared_ptr<std::vector<std::string>> all = nullptr) {
    if (!all) all = std::make_shared<std::vector<std::string>>();
    if (from >= calls.size()) return then(*all);
    const size_t to = std::min(calls.size(), from + kSlice);
    batch_.clear();
    batchKeep_ = keep;
    batchFrom_ = from;
    batchAnswers_.assign(to - from, std::string());
    batchThen_ = [this, calls, keep, then, to, all](const std::vector<std::string>& answers) {
      all->insert(all->end(), answers.begin(), answers.end());
      CallEach(calls, keep, then, to, all);
    };
    Arm(kStepTimeoutMs, "no answer to " + calls[from].first);
    std::vector<int> ids;
    for (size_t i = from; i < to; ++i) {
      ids.push_back(client_->nextDevToolsId++);
      batch_[ids.back()] = i - from;
    }
    for (size_t i = from; i < to; ++i)
      browser_->GetHost()->ExecuteDevToolsMethod(ids[i - from], calls[i].first, calls[i].second);
  }

  static CefRefPtr<CefDictionaryValue> DictOf(const std::string& text) {
    CefRefPtr<CefValue> v = CefParseJSON(text, JSON_PARSER_RFC);
    return v && v->GetType() == VTYPE_DICTIONARY ? v->GetDictionary() : nullptr;
  }

  static CefRefPtr<CefDictionaryValue> DictAt(CefRefPtr<CefDictionaryValue> d, const std::string& key) {
    return d && d->GetType(key) == VTYPE_DICTIONARY ? d->GetDictionary(key) : nullptr;
  }

  static CefRefPtr<CefListValue> ListOf(const std::string& text, const std::string& key) {
    CefRefPtr<CefDictionaryValue> d = DictOf(text);
    return d && d->GetType(key) == VTYPE_LIST ? d->GetList(key) : nullptr;
  }

  static double Number(CefRefPtr<CefListValue> l, size_t i) {
    return l->GetType(i) == VTYPE_INT ? l->GetInt(i) : l->GetType(i) == VTYPE_DOUBLE ? l->GetDouble(i) : 0;
  }

  // A DOM.getBoxModel answer's border box, as "top,bottom,left,right"; "" without one.
  static std::string BorderBox(size_t, const std::string& answer) {
    CefRefPtr<CefDictionaryValue> model = DictAt(DictOf(answer), "model");
    CefRefPtr<CefListValue> quad = model && model->GetType("border") == VTYPE_LIST ? model->GetList("border") : nullptr;
    if (!quad || quad->GetSize() < 8) return "";
    double left = Number(quad, 0), right = left, top = Number(quad, 1), bottom = top;
    for (size_t p = 1; p < 4; ++p) {
      left = std::min(left, Number(quad, 2 * p));
      right = std::max(right, Number(quad, 2 * p));
      top = std::min(top, Number(quad, 2 * p + 1));
      bottom = std::max(bottom, Number(quad, 2 * p + 1));
    }
    return FormatNumber(top) + "," + FormatNumber(bottom) + "," + FormatNumber(left) + "," + FormatNumber(right);
  }

  // A list of entries: a value's, or a dictionary's member's.
  static std::vector<int> Indexes(CefRefPtr<CefValue> v) {
    std::vector<int> list;
    CefRefPtr<CefListValue> l = v && v->GetType() == VTYPE_LIST ? v->GetList() : nullptr;
    for (size_t i = 0; l && i < l->GetSize(); ++i)
      if (l->GetType(i) == VTYPE_INT) list.push_back(l->GetInt(i));
    return list;
  }
  static std::vector<int> Indexes(CefRefPtr<CefDictionaryValue> d, const std::string& key) {
    return Indexes(d && d->GetType(key) == VTYPE_LIST ? d->GetValue(key) : nullptr);
  }

  // The objectId of the remote object at key.
  static std::string ObjectIdOf(CefRefPtr<CefDictionaryValue> d, const std::string& key) {
    CefRefPtr<CefDictionaryValue> o = d && d->GetType(key) == VTYPE_DICTIONARY ? d->GetDictionary(key) : nullptr;
    return o && o->GetType("objectId") == VTYPE_STRING ? o->GetString("objectId").ToString() : std::string();
  }
  static std::string ObjectIdOf(const std::string& text, const std::string& key) {
    return ObjectIdOf(DictOf(text), key);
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
  Done done_;
  int width_ = 0, height_ = 0;  // the view
  int world_ = 0;               // the engine's own world; 0 for the page's, when it runs no scripts
  int pendingId_ = 0;
  int pauseId_ = 0;
  int disableId_ = 0;
  Then pending_;
  int generation_ = 0;  // moves on with every answer: a timer armed before it is stale
  long long work_ = 0;  // the work the page's reading took, as it last told
  int views_ = 0;       // the views it was read in
  int held_ = 0;        // the least view known to hold the page, once the search has one
  long long counted_ = -1;   // the page's nodes, as Chromium counts them
  long long reached_ = -1;   // those the world reaches
  int reachedDocuments_ = 0;  // frames' documents the world reaches
  bool unread_ = false;       // a sheet could not be read, or a frame's document is shown
  LayoutTree tree_;           // the window's, once read
  bool treeRead_ = false;
  std::vector<int> asked_;               // entries whose boxes every view asks for
  std::map<int, std::string> pseudoIds_;  // their pseudo-elements' objects, by entry
  bool debugger_ = false;
  bool enabled_ = false;
  bool waitingForPause_ = false;
  bool framesHeld_ = false;
  bool begun_ = false;
  bool over_ = false;
  std::string pauseScript_;  // the script of the measurement's own pause
  std::map<int, size_t> batch_;  // the calls sent at once still unanswered, by id: their places
  std::vector<std::string> batchAnswers_;
  Keep batchKeep_;
  size_t batchFrom_ = 0;
  // The layout tree asked before the script (where a sheet of the document cannot be read).
  enum class EarlyTree { kNone, kReading, kRead };
  int likelyId_ = 0;
  bool treeLikely_ = false;
  long long earlyCount_ = -1;
  EarlyTree early_ = EarlyTree::kNone;
  LayoutTree earlyTree_;
  int earlyToken_ = 0;
  std::function<void()> earlyThen_;
  bool beginning_ = false;  // the script's first answer is awaited
  int placedId_ = 0;        // the reading asked right behind the script
  bool placedAnswered_ = false;
  std::string placedAnswer_;
  Next placedThen_;
  Each batchThen_;
  bool domEnabled_ = false;
  bool grouped_ = false;        // handles in kTreeGroup may be held
  bool pseudoGrouped_ = false;  // handles in kPseudoGroup may be held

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
    // A conversion that ended meanwhile measures nothing more.
    if (self->finished.load()) return;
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
