// Browsers on Chromium page targets: creation, load callbacks from DevTools events,
// DevTools calls, printing and closing.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <memory>
#include <system_error>
#include <unistd.h>

#include "cef/src/browser_impl.h"
#include "cef/src/json_convert.h"
#include "cef/src/net_errors.h"
#include "include/cef_parser.h"
#include "include/cef_v8.h"

namespace cefimpl {

namespace {

// What the render-process handler evaluates when "a context is created": collected
// and registered to run at the start of every document.
class RecordingV8Context : public CefV8Context {
 public:
  RecordingV8Context(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) : browser_(browser), frame_(frame) {}
  bool IsValid() override { return true; }
  CefRefPtr<CefBrowser> GetBrowser() override { return browser_; }
  CefRefPtr<CefFrame> GetFrame() override { return frame_; }
  bool Eval(const CefString& code, const CefString& script_url, int start_line, CefRefPtr<CefV8Value>& retval,
            CefRefPtr<CefV8Exception>& exception) override {
    scripts.push_back(code.ToString());
    return true;
  }
  std::vector<std::string> scripts;

 private:
  CefRefPtr<CefBrowser> browser_;
  CefRefPtr<CefFrame> frame_;
  IMPLEMENT_REFCOUNTING(RecordingV8Context);
};

class Registration : public CefRegistration {
 public:
  Registration(CefRefPtr<BrowserImpl> browser, CefRefPtr<CefDevToolsMessageObserver> observer)
      : browser_(browser), observer_(observer) {}
  ~Registration() override { browser_->RemoveObserver(observer_.get()); }

 private:
  CefRefPtr<BrowserImpl> browser_;
  CefRefPtr<CefDevToolsMessageObserver> observer_;
  IMPLEMENT_REFCOUNTING(Registration);
};

// A read-only request for OnBeforeBrowse of navigations that never reach the network.
class PlainRequest : public CefRequest {
 public:
  explicit PlainRequest(std::string url) : url_(std::move(url)) {}
  bool IsReadOnly() override { return true; }
  CefString GetURL() override { return url_; }
  void SetURL(const CefString&) override {}
  CefString GetMethod() override { return "GET"; }
  void SetMethod(const CefString&) override {}
  CefString GetReferrerURL() override { return CefString(); }
  void GetHeaderMap(HeaderMap& m) override { m.clear(); }
  void SetHeaderMap(const HeaderMap&) override {}
  CefString GetHeaderByName(const CefString&) override { return CefString(); }
  void SetHeaderByName(const CefString&, const CefString&, bool) override {}
  int GetFlags() override { return UR_FLAG_NONE; }
  void SetFlags(int) override {}
  cef_resource_type_t GetResourceType() override { return RT_MAIN_FRAME; }
  cef_transition_type_t GetTransitionType() override { return TT_EXPLICIT; }
  uint64_t GetIdentifier() override { return 0; }

 private:
  std::string url_;
  IMPLEMENT_REFCOUNTING(PlainRequest);
};

class CertificateCallback : public CefCallback {
 public:
  // on_refused runs before the refusal goes out.
  CertificateCallback(std::string session, int event_id, std::function<void()> on_refused)
      : session_(std::move(session)), event_id_(event_id), on_refused_(std::move(on_refused)) {}
  ~CertificateCallback() override { Answer("cancel"); }
  void Continue() override { Answer("continue"); }
  void Cancel() override { Answer("cancel"); }

 private:
  void Answer(const char* action) {
    if (answered_.exchange(true)) return;
    if (std::strcmp(action, "cancel") == 0 && on_refused_) on_refused_();
    SendCommand("Security.handleCertificateError", {{"eventId", event_id_}, {"action", action}}, session_);
  }
  std::string session_;
  int event_id_;
  std::function<void()> on_refused_;
  std::atomic<bool> answered_{false};
  IMPLEMENT_REFCOUNTING(CertificateCallback);
};

// The answer of one JavaScript dialog; one nobody gave is the default: dismissed, or
// for a beforeunload question, leave the page.
class DialogCallback : public CefJSDialogCallback {
 public:
  DialogCallback(std::string session, bool before_unload) : session_(std::move(session)), before_unload_(before_unload) {}
  ~DialogCallback() override { Default(); }
  void Continue(bool success, const CefString& user_input) override { Answer(success, user_input.ToString()); }
  void Default() { Answer(before_unload_, ""); }

 private:
  void Answer(bool accept, const std::string& text) {
    if (answered_.exchange(true)) return;
    SendCommand("Page.handleJavaScriptDialog", {{"accept", accept}, {"promptText", text}}, session_);
  }
  std::string session_;
  bool before_unload_;
  std::atomic<bool> answered_{false};
  IMPLEMENT_REFCOUNTING(DialogCallback);
};

class SslInfo : public CefSSLInfo {
 public:
  int GetCertStatus() override { return 0; }
  IMPLEMENT_REFCOUNTING(SslInfo);
};

// Schemes whose navigations pass the request interception; others get OnBeforeBrowse
// from the navigation-started event.
bool ReachesNetwork(const std::string& url) {
  auto starts = [&](const char* p) { return url.compare(0, strlen(p), p) == 0; };
  return starts("http:") || starts("https:") || starts("file:");
}

bool IsHttpUrl(const std::string& url) { return url.compare(0, 5, "http:") == 0 || url.compare(0, 6, "https:") == 0; }

std::string FirstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

// A member read in place (null when missing): console events hold what the page logged,
// of any size, which Json::value would copy.
const Json& Field(const Json& object, const char* key) {
  static const Json kNone;
  if (!object.is_object()) return kNone;
  auto it = object.find(key);
  return it == object.end() ? kNone : *it;
}

}  // namespace

std::atomic<int> BrowserImpl::next_id_{1};

// FrameImpl

bool FrameImpl::IsValid() {
  std::lock_guard<std::mutex> lock(mu_);
  return browser_ && browser_->IsValid();
}

CefString FrameImpl::GetName() {
  std::lock_guard<std::mutex> lock(mu_);
  return name_;
}

CefString FrameImpl::GetURL() {
  std::lock_guard<std::mutex> lock(mu_);
  return url_;
}

CefRefPtr<CefFrame> FrameImpl::GetParent() {
  CefRefPtr<BrowserImpl> b;
  std::string parent;
  {
    std::lock_guard<std::mutex> lock(mu_);
    b = browser_;
    parent = parent_id_;
  }
  if (!b || parent.empty()) return nullptr;
  return b->FrameById(parent, false).get();
}

CefRefPtr<CefBrowser> FrameImpl::GetBrowser() {
  std::lock_guard<std::mutex> lock(mu_);
  return browser_.get();
}

void FrameImpl::LoadURL(const CefString& url) {
  CefRefPtr<BrowserImpl> b;
  {
    std::lock_guard<std::mutex> lock(mu_);
    b = browser_;
  }
  if (b) b->Navigate(id_, url.ToString());
}

void FrameImpl::ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) {
  CefRefPtr<BrowserImpl> b;
  {
    std::lock_guard<std::mutex> lock(mu_);
    b = browser_;
  }
  if (b) b->Evaluate(id_, code.ToString(), script_url.ToString(), start_line);
}

void FrameImpl::SetUrl(const std::string& url) {
  std::lock_guard<std::mutex> lock(mu_);
  url_ = url;
}

void FrameImpl::SetName(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  name_ = name;
}

void FrameImpl::SetParentId(const std::string& parent) {
  std::lock_guard<std::mutex> lock(mu_);
  parent_id_ = parent;
}

std::string FrameImpl::parent_id() {
  std::lock_guard<std::mutex> lock(mu_);
  return parent_id_;
}

void FrameImpl::Invalidate() {
  CefRefPtr<BrowserImpl> drop;
  std::lock_guard<std::mutex> lock(mu_);
  drop.swap(browser_);
}

// BrowserImpl

BrowserImpl::BrowserImpl(CefRefPtr<CefClient> client, const CefBrowserSettings& settings,
                         CefRefPtr<CefDictionaryValue> extra_info, CefRefPtr<RequestContextImpl> context)
    : id_(next_id_.fetch_add(1)), client_(client), settings_(settings), extra_info_(extra_info), context_(context) {}

bool BrowserImpl::IsValid() {
  State s = state_.load();
  return s == State::kCreating || s == State::kOpen || s == State::kClosing;
}

CefRefPtr<CefClient> BrowserImpl::GetClient() {
  std::lock_guard<std::mutex> lock(frames_mu_);
  return client_;
}

bool BrowserImpl::HasDocument() {
  std::lock_guard<std::mutex> lock(frames_mu_);
  return has_document_;
}

CefRefPtr<CefFrame> BrowserImpl::GetMainFrame() {
  std::lock_guard<std::mutex> lock(frames_mu_);
  return main_frame_.get();
}

size_t BrowserImpl::GetFrameCount() {
  std::lock_guard<std::mutex> lock(frames_mu_);
  return frames_.size();
}

void BrowserImpl::GetFrameIdentifiers(std::vector<CefString>& identifiers) {
  std::lock_guard<std::mutex> lock(frames_mu_);
  identifiers.clear();
  for (const auto& [id, frame] : frames_) identifiers.push_back(id);
}

CefRefPtr<CefFrame> BrowserImpl::GetFrameByIdentifier(const CefString& identifier) {
  return FrameById(identifier.ToString(), false).get();
}

CefRefPtr<FrameImpl> BrowserImpl::FrameById(const std::string& frame_id, bool create) {
  std::lock_guard<std::mutex> lock(frames_mu_);
  auto it = frames_.find(frame_id);
  if (it != frames_.end()) return it->second;
  if (!create || frame_id.empty() || state_.load() == State::kClosed) return nullptr;
  CefRefPtr<FrameImpl> f = new FrameImpl(this, frame_id, frame_id == target_id_);
  frames_[frame_id] = f;
  return f;
}

// Every request of a page or worker is paused before it is sent, and auth challenges come here too.
static Json InterceptionParams() {
  return {{"patterns", Json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}}})},
          {"handleAuthRequests", true}};
}

namespace {

// Workers by session, with the browser context they run in. A shared or service
// worker is no browser's own: it may outlive the page that started it, so each of
// its requests goes to the open browser of its context at that moment.
struct Worker {
  std::string context;
  bool blocks_files = false;     // Chromium refuses it every file URL
  bool in_page = false;          // a dedicated worker of a page, or of one of its workers
  bool blocks_loopback = false;  // Chromium refuses it every loopback URL
};
std::mutex g_workers_mu;
std::map<std::string, Worker> g_workers;

// The open browser of a context; the newest when there are several (the host's
// warm-up page is older than the conversions).
CefRefPtr<BrowserImpl> OpenBrowserOfContext(const std::string& context) {
  CefRefPtr<BrowserImpl> owner;
  std::lock_guard<std::mutex> lock(L().mu);
  for (auto& [id, b] : L().by_target)
    if (b->context_id() == context && b->IsValid() && (!owner || b->GetIdentifier() > owner->GetIdentifier()))
      owner = b;
  return owner;
}

// Only workers and the dedicated ones they start get held by auto-attach.
Json WorkerAutoAttachParams() {
  return {{"autoAttach", true},
          {"waitForDebuggerOnStart", true},
          {"flatten", true},
          {"filter", Json::array({{{"type", "worker"}}})}};
}

// Chromium's own refusal of every spelling of a loopback host after canonicalisation:
// 127.0.0.0/8, 0.0.0.0/8, localhost and its subdomains, [::1], [::]. Its URL patterns
// read a numeric host part as an address ("127." is 127.0.0.0), so the numeric ranges
// go in its older list of whole-URL wildcards, anchored at the scheme (not after a user
// name: "*@0.*" would also refuse a path such as /npm/pkg@0.1.0/). Its patterns take
// no regular expressions either, so every IPv4-mapped address ([::ffff:...]) is refused,
// not only the loopback ones: a worker rarely names a host that way.
Json LoopbackBlockedUrls() {
  Json patterns = Json::array();
  for (const char* host : {"localhost", "localhost.", "*.localhost", "*.localhost.", "\\[\\:\\:1\\]",
                           "\\[\\:\\:\\]", "\\[\\:\\:ffff\\:*\\]"})
    patterns.push_back({{"urlPattern", std::string("*://") + host + ":*/*"}, {"block", true}});
  Json wildcards = Json::array();
  for (const char* scheme : {"http", "https", "ws", "wss"})
    for (const char* range : {"127.*", "0.*"}) wildcards.push_back(std::string(scheme) + "://" + range);
  return {{"urlPatterns", patterns}, {"urls", wildcards}};
}

}  // namespace

void OnWorkerTargetAttached(const Json& params, const std::string& parent) {
  const std::string child = params.value("sessionId", std::string());
  const Json& info = params.value("targetInfo", Json::object());
  const std::string type = info.value("type", std::string());
  if (child.empty() || (type != "worker" && type != "shared_worker" && type != "service_worker")) return;
  Worker worker;
  worker.context = info.value("browserContextId", std::string());
  // A dedicated worker belongs to the page or worker that started it; the others to
  // their context, and without an open browser there nobody allows file access.
  CefRefPtr<BrowserImpl> page;
  {
    std::lock_guard<std::mutex> lock(L().mu);
    auto it = L().by_session.find(parent);
    if (it != L().by_session.end()) page = it->second;
  }
  // A dedicated worker of a page has its requests paused in the page, from the start;
  // the others are paused in their own session, which Chromium may set up only after
  // the worker has started, so they also get Chromium's own refusal of loopback URLs.
  if (page) {
    worker.blocks_files = page->blocks_file_access();
    worker.in_page = true;
  } else if (!parent.empty()) {
    std::lock_guard<std::mutex> lock(g_workers_mu);
    auto it = g_workers.find(parent);
    const bool known = it != g_workers.end();
    worker.blocks_files = !known || it->second.blocks_files;
    worker.in_page = known && it->second.in_page;
    worker.blocks_loopback = !known || (!worker.in_page && it->second.blocks_loopback);
  } else {
    CefRefPtr<BrowserImpl> owner = OpenBrowserOfContext(worker.context);
    worker.blocks_files = !owner || owner->blocks_file_access();
    worker.blocks_loopback = !owner || owner->blocks_loopback_from_workers();
  }
  // Chromium has read a worker's own script before the worker is held: one from a file
  // URL that the browser keeps from its workers never runs. (A dedicated worker cannot
  // be closed; it stays held until its page goes.)
  if (worker.blocks_files && info.value("url", std::string()).compare(0, 5, "file:") == 0) {
    SendCommand("Target.closeTarget", {{"targetId", info.value("targetId", std::string())}}, "");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(g_workers_mu);
    g_workers[child] = worker;
  }
  std::vector<std::pair<std::string, Json>> setup;
  if (type != "worker") {
    // A shared or service worker should see the same browser as the pages.
    if (!L().user_agent.empty()) SendCommand("Network.setUserAgentOverride", {{"userAgent", L().user_agent}}, child);
    // A dedicated worker's requests are paused in its page; these are paused here.
    setup.push_back({"Fetch.enable", InterceptionParams()});
  }
  if (worker.blocks_files || worker.blocks_loopback) {
    // Chromium's own blocking list is checked in the worker for every load, file URLs
    // included, in the order of its commands; it needs the Network domain on.
    Json blocked = worker.blocks_loopback ? LoopbackBlockedUrls() : Json{{"urlPatterns", Json::array()}};
    if (worker.blocks_files) blocked["urlPatterns"].push_back({{"urlPattern", "file://*"}, {"block", true}});
    setup.push_back({"Network.enable", Json::object()});
    setup.push_back({"Network.setBlockedURLs", blocked});
    if (type != "service_worker") setup.push_back({"Target.setAutoAttach", WorkerAutoAttachParams()});
  }
  // A worker that is not set up in full never runs: it would reach what the client's
  // request filter keeps from the page.
  auto remaining = std::make_shared<std::atomic<int>>(static_cast<int>(setup.size()));
  auto failed = std::make_shared<std::atomic<bool>>(false);
  auto run = [child] { SendCommand("Runtime.runIfWaitingForDebugger", Json::object(), child); };
  if (setup.empty()) return run();
  for (auto& [method, p] : setup) {
    SendCommand(method, p, child, [remaining, failed, run](const CommandResult& r) {
      if (!r.ok) *failed = true;
      if (remaining->fetch_sub(1) == 1 && !*failed) run();
    });
  }
}

void OnWorkerTargetDetached(const std::string& session) {
  std::lock_guard<std::mutex> lock(g_workers_mu);
  g_workers.erase(session);
}

bool RouteWorkerEvent(const std::string& method, const Json& params, const std::string& session) {
  std::string context;
  {
    std::lock_guard<std::mutex> lock(g_workers_mu);
    auto it = g_workers.find(session);
    if (it == g_workers.end()) return false;
    context = it->second.context;
  }
  const std::string id = params.value("requestId", std::string());
  if (method == "Fetch.requestPaused") {
    // Without an open browser nobody can decide: the request fails, as it must be answered.
    if (CefRefPtr<BrowserImpl> b = OpenBrowserOfContext(context))
      PostIo([b, params, session] { b->OnRequestPaused(params, session); });
    else
      SendCommand("Fetch.failRequest", {{"requestId", id}, {"errorReason", "Aborted"}}, session);
  } else if (method == "Fetch.authRequired") {
    if (CefRefPtr<BrowserImpl> b = OpenBrowserOfContext(context))
      PostIo([b, params, session] { b->OnAuthRequired(params, session); });
    else
      SendCommand("Fetch.continueWithAuth", {{"requestId", id}, {"authChallengeResponse", {{"response", "CancelAuth"}}}},
                  session);
  }
  return true;  // a worker's other events are nobody's
}

void BrowserImpl::SendOwn(const std::string& method, Json params, DevToolsConnection::ResultCallback callback) {
  SendCommand(method, std::move(params), session_, std::move(callback));
}

// Creation: browser context → target → session → set-up → OnAfterCreated → first navigation.
void BrowserImpl::Create(const std::string& url) {
  CefRefPtr<BrowserImpl> self = this;
  const bool waits = WaitForChromium([self, url](bool ok, const std::string& why) {
    if (ok)
      self->Create(url);
    else
      self->CreationFailed(why);
  });
  if (waits) return;
  context_->AcquireForBrowser([self, url](bool ok, const std::string& context_id) {
    if (!ok) return self->CreationFailed("no browser context");
    self->browser_context_id_ = context_id;
    // The target's window is the view's size, as the page reads it (outerWidth, outerHeight);
    // what Chromium draws of it is shrunk to one pixel at set-up (see SetUpSession).
    const Json view = self->ViewMetrics();
    self->window_width_ = view.value("width", 1);
    self->window_height_ = view.value("height", 1);
    Json p = {{"url", "about:blank"}, {"width", self->window_width_.load()}, {"height", self->window_height_.load()}};
    if (!context_id.empty()) p["browserContextId"] = context_id;
    SendCommand("Target.createTarget", p, "", [self, url](const CommandResult& r) {
      if (!r.ok) return self->CreationFailed(r.ErrorText());
      self->target_id_ = r.value.value("targetId", std::string());
      {
        std::lock_guard<std::mutex> lock(L().mu);
        L().by_target[self->target_id_] = self;
      }
      SendCommand("Browser.getWindowForTarget", {{"targetId", self->target_id_}}, "", [self](const CommandResult& w) {
        if (w.ok) self->window_id_ = w.value.value("windowId", 0);
      });
      // The context as Chromium names it (the default one has an id too), to find the
      // browser that a shared or service worker of that context belongs to.
      SendCommand("Target.getTargetInfo", {{"targetId", self->target_id_}}, "", [self](const CommandResult& info) {
        std::lock_guard<std::mutex> lock(L().mu);
        self->context_id_ = info.value.value("targetInfo", Json::object()).value("browserContextId", std::string());
      });
      SendCommand("Target.attachToTarget", {{"targetId", self->target_id_}, {"flatten", true}}, "",
                  [self, url](const CommandResult& r2) {
                    if (!r2.ok) return self->CreationFailed(r2.ErrorText());
                    self->session_ = r2.value.value("sessionId", std::string());
                    {
                      std::lock_guard<std::mutex> lock(L().mu);
                      L().by_session[self->session_] = self;
                    }
                    PostUi([self, url] { self->SetUpSession(url); });
                  });
    });
  });
}

void BrowserImpl::CreationFailed(const std::string& why) {
  CefRefPtr<BrowserImpl> self = this;
  PostUi([self, why] {
    self->state_ = State::kOpen;
    if (auto ls = self->client_->GetLifeSpanHandler()) ls->OnAfterCreated(self);
    self->Crashed(TS_LAUNCH_FAILED, -1, why);
  });
}

void BrowserImpl::SetUpSession(const std::string& url) {
  CefRefPtr<BrowserImpl> self = this;
  {
    std::lock_guard<std::mutex> lock(frames_mu_);
    main_frame_ = new FrameImpl(this, target_id_, true);
    main_frame_->SetUrl("about:blank");
    frames_[target_id_] = main_frame_;
  }
  std::vector<std::pair<std::string, Json>> setup = {
      {"Page.enable", Json::object()},
      {"Page.setLifecycleEventsEnabled", {{"enabled", true}}},
      {"Network.enable", Json::object()},
      {"Runtime.enable", Json::object()},
      {"Log.enable", Json::object()},
      {"Inspector.enable", Json::object()},
      {"Security.enable", Json::object()},
      {"Security.setOverrideCertificateErrors", {{"override", true}}},
      {"Fetch.enable", InterceptionParams()},
  };
  if (!L().user_agent.empty()) setup.push_back({"Emulation.setUserAgentOverride", {{"userAgent", L().user_agent}}});
  // The page's dedicated workers are held at their start until they are kept from file URLs.
  if (blocks_file_access()) setup.push_back({"Target.setAutoAttach", WorkerAutoAttachParams()});
  if (settings_.javascript == STATE_DISABLED) setup.push_back({"Emulation.setScriptExecutionDisabled", {{"value", true}}});
  const cef_color_t bg = settings_.background_color;
  if ((bg >> 24) == 0) {
    // A windowless browser with a transparent background colour paints transparently.
    Json transparent = {{"r", 0}, {"g", 0}, {"b", 0}, {"a", 0}};
    setup.push_back({"Emulation.setDefaultBackgroundColorOverride", {{"color", transparent}}});
  } else {
    Json color = {{"r", (bg >> 16) & 0xFF}, {"g", (bg >> 8) & 0xFF}, {"b", bg & 0xFF}, {"a", 1}};
    setup.push_back({"Emulation.setDefaultBackgroundColorOverride", {{"color", color}}});
  }
  // Chromium draws the target one pixel square, which the page never sees: it is laid out in
  // the view's size, an emulated one (ViewMetrics). One pixel drawn costs next to nothing for
  // every frame the page renders; the window keeps its size.
  setup.push_back({"Emulation.setVisibleSize", {{"width", 1}, {"height", 1}}});
  setup.push_back({"Emulation.setDeviceMetricsOverride", ViewMetrics()});

  // The page side of the application object: what it evaluates at context creation
  // runs at the start of every document, in every frame.
  if (L().app) {
    if (auto rph = L().app->GetRenderProcessHandler()) {
      rph->OnBrowserCreated(this, extra_info_);
      CefRefPtr<RecordingV8Context> ctx = new RecordingV8Context(this, main_frame_.get());
      rph->OnContextCreated(this, main_frame_.get(), ctx.get());
      for (const auto& s : ctx->scripts) setup.push_back({"Page.addScriptToEvaluateOnNewDocument", {{"source", s}}});
    }
  }

  auto remaining = std::make_shared<std::atomic<int>>(static_cast<int>(setup.size()));
  auto failure = std::make_shared<std::string>();
  auto failure_mu = std::make_shared<std::mutex>();
  for (auto& [method, params] : setup) {
    std::string m = method;
    SendOwn(method, params, [self, url, remaining, failure, failure_mu, m](const CommandResult& r) {
      if (!r.ok && m != "Security.setOverrideCertificateErrors") {
        std::lock_guard<std::mutex> lock(*failure_mu);
        if (failure->empty()) *failure = m + ": " + r.ErrorText();
      }
      if (remaining->fetch_sub(1) != 1) return;
      std::string why;
      {
        std::lock_guard<std::mutex> lock(*failure_mu);
        why = *failure;
      }
      if (!why.empty()) return self->CreationFailed(why);
      PostUi([self, url] { self->OnCreated(url); });
    });
  }
}

void BrowserImpl::OnCreated(const std::string& url) {
  if (state_.load() != State::kCreating) return;
  state_ = State::kOpen;
  if (auto ls = client_->GetLifeSpanHandler()) ls->OnAfterCreated(this);
  if (close_pending_.load() || state_.load() != State::kOpen) {
    state_ = State::kOpen;
    CloseBrowser(true);
    return;
  }
  if (!url.empty()) Navigate(target_id_, url);
}

void BrowserImpl::Navigate(const std::string& frame_id, const std::string& url) {
  if (state_.load() != State::kOpen) return;
  CefRefPtr<BrowserImpl> self = this;
  Json p = {{"url", url}};
  if (frame_id != target_id_) p["frameId"] = frame_id;
  SendOwn("Page.navigate", p, [self, frame_id, url](const CommandResult& r) {
    // A navigation that fails before it starts (bad URL, refused scheme) has no events.
    std::string error = r.ok ? r.value.value("errorText", std::string()) : r.ErrorText();
    if (error.empty()) return;
    std::string loader = r.ok ? r.value.value("loaderId", std::string()) : std::string();
    PostUi([self, frame_id, loader, error, url] { self->ReportLoadError(frame_id, loader, error, url); });
  });
}

void BrowserImpl::Evaluate(const std::string& frame_id, const std::string& code, const std::string& script_url,
                           int line) {
  if (state_.load() != State::kOpen || !javascript_enabled()) return;
  CefRefPtr<BrowserImpl> self = this;
  auto run = [self, frame_id, code, script_url] {
    Json p = {{"expression", script_url.empty() ? code : code + "\n//# sourceURL=" + script_url}};
    // A frame's code runs in that frame or nowhere: one between documents has no context yet.
    if (frame_id != self->target_id_) {
      auto it = self->frame_context_.find(frame_id);
      if (it == self->frame_context_.end()) return;
      p["contextId"] = it->second;
    }
    self->SendOwn("Runtime.evaluate", p, [self](const CommandResult& r) {
      // An exception in injected code reaches the console, as it would in the page.
      if (!r.ok || !r.value.contains("exceptionDetails")) return;
      self->QueueConsole(ExceptionEntry(r.value["exceptionDetails"]), false);
    });
  };
  // The frame's execution context is UI-thread state.
  if (L().ui.RunsOnCurrentThread())
    run();
  else
    PostUi(run);
}

void BrowserImpl::Reload() {
  if (state_.load() == State::kOpen) SendOwn("Page.reload");
}

void BrowserImpl::StopLoad() {
  if (state_.load() == State::kOpen) SendOwn("Page.stopLoading");
}

void BrowserImpl::WasResized() {
  if (state_.load() != State::kOpen) return;
  ApplyViewSize();
}

void BrowserImpl::ApplyViewSize() {
  Json view = ViewMetrics();
  GrowWindow(view.value("width", 1), view.value("height", 1));
  SendOwn("Emulation.setDeviceMetricsOverride", std::move(view));
}

void BrowserImpl::GrowWindow(int width, int height) {
  // A window is never smaller than the view it shows.
  const int w = std::max(window_width_.load(), width);
  const int h = std::max(window_height_.load(), height);
  if (window_id_.load() != 0 && (w != window_width_.load() || h != window_height_.load())) {
    window_width_ = w;
    window_height_ = h;
    SendCommand("Browser.setWindowBounds", {{"windowId", window_id_.load()}, {"bounds", {{"width", w}, {"height", h}}}},
                "");
    // Resizing the window makes Chromium draw all of it again, on every frame the page
    // renders: back to one pixel. Chromium takes both in the order they are sent, before
    // the new view and whatever the engine sends next.
    SendOwn("Emulation.setVisibleSize", {{"width", 1}, {"height", 1}});
  }
}

Json BrowserImpl::ViewMetrics() {
  CefRect rect(0, 0, 800, 600);
  CefRefPtr<CefClient> client = GetClient();
  if (client)
    if (auto rh = client->GetRenderHandler()) rh->GetViewRect(this, rect);
  int w = std::max(rect.width, 1), h = std::max(rect.height, 1);
  return {{"width", w},        {"height", h},        {"deviceScaleFactor", 1}, {"mobile", false},
          {"screenWidth", w},  {"screenHeight", h},  {"dontSetVisibleSize", true}};
}

int BrowserImpl::ExecuteDevToolsMethod(int message_id, const CefString& method, CefRefPtr<CefDictionaryValue> params) {
  State s = state_.load();
  if (s != State::kOpen && s != State::kClosing) return 0;
  int id = message_id != 0 ? message_id : next_auto_devtools_id_.fetch_add(1);
  CefRefPtr<BrowserImpl> self = this;
  std::string name = method.ToString();
  Json p = params ? JsonFromDictionary(params) : Json::object();
  // The view's size is itself a metrics override here: ending an embedder's emulation
  // returns the page to the view's size, as it would in a windowed view.
  if (name == "Emulation.clearDeviceMetricsOverride") {
    name = "Emulation.setDeviceMetricsOverride";
    p = ViewMetrics();
  }
  // Whatever view the embedder emulates, Chromium goes on drawing one pixel of it, in a
  // window at least as large.
  if (name == "Emulation.setDeviceMetricsOverride" && p.is_object()) {
    p["dontSetVisibleSize"] = true;
    const auto side = [&p](const char* key) {
      return p.contains(key) && p[key].is_number_integer() ? p[key].get<int>() : 0;
    };
    GrowWindow(side("width"), side("height"));
  }
  // A domain's events reach the observers from its enabling on, and none after its disabling.
  const size_t dot = name.find('.');
  const std::string domain = name.substr(0, dot);
  const std::string verb = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  if (verb == "disable") {
    std::lock_guard<std::mutex> lock(observers_mu_);
    embedder_domains_.erase(domain);
  }
  // The answer reaches the observers as the text Chromium wrote: neither the reader nor
  // the UI thread, which every browser shares, reads a large one.
  L().connection.SendForText(name, std::move(p), session_, [self, id, domain, verb](bool ok, std::string text) {
    if (ok && verb == "enable") {
      std::lock_guard<std::mutex> lock(self->observers_mu_);
      self->embedder_domains_.insert(domain);
    }
    PostUi([self, id, ok, text = std::move(text)] { self->DeliverResult(id, ok, text); });
  });
  return id;
}

bool BrowserImpl::SendDevToolsMessage(const void* message, size_t message_size) {
  bool too_deep = false;
  Json msg = ReadJson(static_cast<const char*>(message), message_size, kMaxJsonDepth, false, &too_deep);
  if (too_deep || !msg.is_object() || !msg.contains("method") || !msg["method"].is_string()) return false;
  int id = msg.value("id", 0);
  CefRefPtr<CefDictionaryValue> params = DictionaryFromJson(msg.value("params", Json::object()));
  return ExecuteDevToolsMethod(id, msg["method"].get<std::string>(), params) != 0;
}

CefRefPtr<CefRegistration> BrowserImpl::AddDevToolsMessageObserver(CefRefPtr<CefDevToolsMessageObserver> observer) {
  if (!observer) return nullptr;
  {
    std::lock_guard<std::mutex> lock(observers_mu_);
    observers_.push_back(observer.get());
  }
  return new Registration(this, observer);
}

void BrowserImpl::RemoveObserver(CefDevToolsMessageObserver* observer) {
  std::lock_guard<std::mutex> lock(observers_mu_);
  for (auto it = observers_.begin(); it != observers_.end(); ++it) {
    if (*it == observer) {
      observers_.erase(it);
      return;
    }
  }
}

void BrowserImpl::ForEachObserver(const std::function<void(CefDevToolsMessageObserver*)>& tell) {
  std::vector<CefDevToolsMessageObserver*> snapshot;
  {
    std::lock_guard<std::mutex> lock(observers_mu_);
    snapshot = observers_;
  }
  for (CefDevToolsMessageObserver* o : snapshot) {
    // An observer unregistered by an earlier one in this round hears nothing more.
    CefRefPtr<CefDevToolsMessageObserver> keep;
    {
      std::lock_guard<std::mutex> lock(observers_mu_);
      if (std::find(observers_.begin(), observers_.end(), o) == observers_.end()) continue;
      keep = o;
    }
    tell(keep.get());
  }
}

void BrowserImpl::DeliverResult(int message_id, bool ok, const std::string& text) {
  ForEachObserver([&](CefDevToolsMessageObserver* o) {
    o->OnDevToolsMethodResult(this, message_id, ok, text.data(), text.size());
  });
}

bool BrowserImpl::EmbedderEnabled(const std::string& method) {
  const std::string domain = method.substr(0, method.find('.'));
  std::lock_guard<std::mutex> lock(observers_mu_);
  return !embedder_domains_.empty() && embedder_domains_.count(domain) > 0;
}

void BrowserImpl::DeliverEvent(const std::string& method, const Json& params) {
  if (state_.load() != State::kOpen || !EmbedderEnabled(method)) return;
  const std::string text = DumpJson(params);
  ForEachObserver(
      [&](CefDevToolsMessageObserver* o) { o->OnDevToolsEvent(this, method, text.data(), text.size()); });
}

// Events

void BrowserImpl::HandleEvent(const std::string& method, const Json& params) {
  CefRefPtr<BrowserImpl> self = this;
  if (EmbedderEnabled(method)) PostUi([self, method, params] { self->DeliverEvent(method, params); });
  if (method == "Fetch.requestPaused") {
    PostIo([self, params] { self->OnRequestPaused(params, self->session_); });
  } else if (method == "Fetch.authRequired") {
    PostIo([self, params] { self->OnAuthRequired(params, self->session_); });
  } else if (method == "Inspector.targetCrashed") {
    HandleTargetCrashed("crashed", 0);
  } else if (method == "Runtime.consoleAPICalled") {
    QueueConsole(ConsoleApiEntry(params), false);
  } else if (method == "Runtime.exceptionThrown") {
    QueueConsole(ExceptionEntry(Field(params, "exceptionDetails")), false);
  } else if (method == "Log.entryAdded") {
    QueueConsole(LogEntry(Field(params, "entry")), false);
  } else {
    PostUi([self, method, params] { self->OnEventUi(method, params); });
  }
}

void BrowserImpl::OnEventUi(const std::string& method, const Json& params) {
  if (method == "Page.javascriptDialogOpening") return OnJavaScriptDialog(params);
  // Until the browser is handed out, events belong to the bootstrap page.
  if (state_.load() != State::kOpen) {
    // A certificate question always gets an answer, or its request hangs.
    if (method == "Security.certificateError")
      SendCommand("Security.handleCertificateError", {{"eventId", params.value("eventId", 0)}, {"action", "cancel"}},
                  session_);
    return;
  }
  if (method == "Page.frameAttached") {
    auto f = FrameById(params.value("frameId", std::string()), true);
    if (f) f->SetParentId(params.value("parentFrameId", std::string()));
  } else if (method == "Page.frameDetached") {
    const std::string id = params.value("frameId", std::string());
    if (params.value("reason", std::string()) == "swap") return;  // the frame lives on in another process
    CefRefPtr<FrameImpl> f;
    {
      std::lock_guard<std::mutex> lock(frames_mu_);
      auto it = frames_.find(id);
      if (it != frames_.end() && id != target_id_) {
        f = it->second;
        frames_.erase(it);
      }
    }
    if (f) f->Invalidate();
    if (loading_frames_.count(id)) OnLoadingChanged(id, false);
    frame_context_.erase(id);
  } else if (method == "Page.frameStartedNavigating") {
    const std::string url = params.value("url", std::string());
    if (params.value("navigationType", std::string()) != "differentDocument" || ReachesNetwork(url)) return;
    auto frame = FrameById(params.value("frameId", std::string()), true);
    if (!frame) return;
    auto rh = client_->GetRequestHandler();
    if (rh && rh->OnBeforeBrowse(this, frame.get(), new PlainRequest(url), false, false)) SendOwn("Page.stopLoading");
  } else if (method == "Page.frameStartedLoading") {
    OnLoadingChanged(params.value("frameId", std::string()), true);
  } else if (method == "Page.frameStoppedLoading") {
    OnLoadingChanged(params.value("frameId", std::string()), false);
  } else if (method == "Page.frameNavigated") {
    OnFrameNavigated(params.value("frame", Json::object()));
  } else if (method == "Page.navigatedWithinDocument") {
    if (auto f = FrameById(params.value("frameId", std::string()), false)) f->SetUrl(params.value("url", std::string()));
  } else if (method == "Page.lifecycleEvent") {
    OnLifecycle(params);
  } else if (method == "Network.requestWillBeSent") {
    if (params.value("type", std::string()) == "Document") {
      const std::string rid = params.value("requestId", std::string());
      request_frame_[rid] = params.value("frameId", std::string());
      request_url_[rid] = params.value("documentURL", std::string());
    }
  } else if (method == "Network.responseReceived") {
    if (params.value("type", std::string()) == "Document") {
      const Json& resp = params.value("response", Json::object());
      const std::string url = resp.value("url", std::string());
      loader_status_[params.value("loaderId", std::string())] = IsHttpUrl(url) ? resp.value("status", 0) : 0;
    }
  } else if (method == "Network.loadingFailed") {
    const std::string rid = params.value("requestId", std::string());
    auto it = request_frame_.find(rid);
    if (it == request_frame_.end()) return;
    std::string error = params.value("errorText", std::string());
    // A refused certificate cancels the load, which Chromium reports as aborted; the
    // certificate error is what the load handler hears, as a browser would tell it.
    auto refused = refused_certs_.find(request_url_[rid]);
    if (refused != refused_certs_.end() && error == "net::ERR_ABORTED") error = refused->second;
    ReportLoadError(it->second, rid, error, request_url_[rid]);
  } else if (method == "Network.loadingFinished") {
    request_frame_.erase(params.value("requestId", std::string()));
  } else if (method == "Runtime.executionContextCreated") {
    const Json& ctx = params.value("context", Json::object());
    const Json& aux = ctx.value("auxData", Json::object());
    if (aux.value("isDefault", false)) frame_context_[aux.value("frameId", std::string())] = ctx.value("id", 0);
  } else if (method == "Runtime.executionContextsCleared") {
    frame_context_.clear();
  } else if (method == "Security.certificateError") {
    OnCertificateError(params);
  }
}

void BrowserImpl::OnLoadingChanged(const std::string& frame_id, bool started) {
  bool was = !loading_frames_.empty();
  if (started)
    loading_frames_.insert(frame_id);
  else
    loading_frames_.erase(frame_id);
  bool now = !loading_frames_.empty();
  if (was == now) return;
  loading_ = now;
  if (auto lh = client_->GetLoadHandler()) lh->OnLoadingStateChange(this, now, false, false);
}

void BrowserImpl::OnFrameNavigated(const Json& frame) {
  const std::string id = frame.value("id", std::string());
  const std::string url = frame.value("url", std::string());
  const std::string loader = frame.value("loaderId", std::string());
  auto f = FrameById(id, true);
  if (!f) return;
  if (frame.contains("parentId")) f->SetParentId(frame.value("parentId", std::string()));
  f->SetName(frame.value("name", std::string()));
  frame_loader_[id] = loader;
  frame_context_.erase(id);
  // Chromium's error page is not a document of the page: the load error was the news.
  if (url.compare(0, 15, "chrome-error://") == 0) {
    error_page_loaders_.insert(loader);
    return;
  }
  f->SetUrl(url);
  if (f->IsMain()) {
    std::lock_guard<std::mutex> lock(frames_mu_);
    has_document_ = true;
  }
  if (auto lh = client_->GetLoadHandler()) lh->OnLoadStart(this, f.get(), f->IsMain() ? TT_EXPLICIT : TT_AUTO_SUBFRAME);
}

void BrowserImpl::OnLifecycle(const Json& params) {
  if (params.value("name", std::string()) != "load") return;
  const std::string id = params.value("frameId", std::string());
  const std::string loader = params.value("loaderId", std::string());
  auto cur = frame_loader_.find(id);
  // Only the load of the frame's current document counts.
  if (cur == frame_loader_.end() || cur->second != loader) return;
  if (error_page_loaders_.count(loader)) return;
  auto f = FrameById(id, false);
  if (!f) return;
  auto st = loader_status_.find(loader);
  int status = st == loader_status_.end() ? 0 : st->second;
  if (auto lh = client_->GetLoadHandler()) lh->OnLoadEnd(this, f.get(), status);
}

void BrowserImpl::ReportLoadError(const std::string& frame_id, const std::string& loader,
                                  const std::string& error_text, const std::string& url) {
  if (state_.load() != State::kOpen) return;
  if (!loader.empty() && !failed_loaders_.insert(loader).second) return;
  auto f = FrameById(frame_id, true);
  if (!f) return;
  std::string name = error_text.compare(0, 5, "net::") == 0 ? error_text.substr(5) : error_text;
  if (auto lh = client_->GetLoadHandler())
    lh->OnLoadError(this, f.get(), static_cast<cef_errorcode_t>(NetErrorCode(name)), name, url);
}

void BrowserImpl::QueueConsole(ConsoleEntry entry, bool dropped) {
  bool post = false;
  {
    std::lock_guard<std::mutex> lock(console_mu_);
    const size_t bytes = entry.message.size() + entry.source.size();
    if (dropped || console_backlog_.size() >= kMaxConsoleBacklog ||
        bytes > kMaxConsoleBacklogBytes - console_backlog_bytes_) {
      ++console_dropped_;
    } else {
      console_backlog_bytes_ += bytes;
      console_backlog_.push_back(std::move(entry));
    }
    post = !console_posted_;
    console_posted_ = true;
  }
  CefRefPtr<BrowserImpl> self = this;
  if (post) PostUi([self] { self->DeliverConsole(); });
}

void BrowserImpl::HandleConsoleDropped() { QueueConsole(ConsoleEntry(), true); }

void BrowserImpl::DeliverConsole() {
  std::deque<ConsoleEntry> batch;
  int dropped = 0;
  {
    std::lock_guard<std::mutex> lock(console_mu_);
    batch.swap(console_backlog_);
    console_backlog_bytes_ = 0;
    std::swap(dropped, console_dropped_);
    console_posted_ = false;
  }
  // Until the browser is handed out, messages belong to the bootstrap page.
  if (state_.load() != State::kOpen) return;
  CefRefPtr<CefDisplayHandler> dh = client_->GetDisplayHandler();
  if (!dh) return;
  for (ConsoleEntry& e : batch) {
    dh->OnConsoleMessage(this, e.level, e.message, e.source, e.line);
    // The handler may end the browser's life: nothing more is delivered then.
    if (state_.load() != State::kOpen) return;
  }
  if (dropped > 0) dh->OnConsoleMessagesDropped(this, dropped);
}

namespace {

// The text DevTools shows for one console argument.
std::string ArgText(const Json& a) {
  if (a.contains("value")) {
    const Json& v = a["value"];
    if (v.is_string()) return v.get<std::string>();
    return v.dump();
  }
  if (a.contains("unserializableValue")) return a.value("unserializableValue", std::string());
  if (a.value("type", std::string()) == "undefined") return "undefined";
  if (a.contains("description")) return a.value("description", std::string());
  return a.value("type", std::string());
}

// console.log("%s has %d", x, y) style substitution of the first argument.
std::string FormatConsoleArgs(const Json& args) {
  if (!args.is_array() || args.empty()) return "";
  size_t next = 1;
  std::string out;
  const Json& first = args[0];
  if (first.contains("value") && first["value"].is_string()) {
    const std::string fmt = first["value"].get<std::string>();
    for (size_t i = 0; i < fmt.size(); ++i) {
      if (fmt[i] == '%' && i + 1 < fmt.size()) {
        char c = fmt[i + 1];
        if (c == '%') {
          out += '%';
          ++i;
          continue;
        }
        if (std::strchr("sdifoOc", c)) {
          ++i;
          if (c == 'c') {
            if (next < args.size()) ++next;
            continue;
          }
          if (next >= args.size()) {
            out += '%';
            out += c;
            continue;
          }
          std::string t = ArgText(args[next++]);
          if ((c == 'd' || c == 'i') && args[next - 1].contains("value") && args[next - 1]["value"].is_number())
            t = std::to_string(static_cast<long long>(args[next - 1]["value"].get<double>()));
          out += t;
          continue;
        }
      }
      out += fmt[i];
    }
  } else {
    out = ArgText(first);
  }
  for (; next < args.size(); ++next) out += " " + ArgText(args[next]);
  return out;
}

}  // namespace

BrowserImpl::ConsoleEntry BrowserImpl::ConsoleApiEntry(const Json& params) {
  const std::string type = params.value("type", std::string());
  cef_log_severity_t level = LOGSEVERITY_INFO;
  if (type == "debug")
    level = LOGSEVERITY_DEBUG;
  else if (type == "warning")
    level = LOGSEVERITY_WARNING;
  else if (type == "error" || type == "assert")
    level = LOGSEVERITY_ERROR;
  std::string source;
  int line = 0;
  const Json& st = params.value("stackTrace", Json::object());
  const Json& frames = st.value("callFrames", Json::array());
  if (frames.is_array() && !frames.empty()) {
    source = frames[0].value("url", std::string());
    line = frames[0].value("lineNumber", 0) + 1;
  }
  return {level, FormatConsoleArgs(Field(params, "args")), source, line};
}

BrowserImpl::ConsoleEntry BrowserImpl::ExceptionEntry(const Json& details) {
  if (!details.is_object()) return {LOGSEVERITY_ERROR, "Uncaught", "", 0};
  std::string text = details.value("text", std::string("Uncaught"));
  const Json& ex = Field(details, "exception");
  if (ex.contains("description")) text += " " + FirstLine(ex.value("description", std::string()));
  int line = details.contains("lineNumber") ? details.value("lineNumber", 0) + 1 : 0;
  return {LOGSEVERITY_ERROR, text, details.value("url", std::string()), line};
}

BrowserImpl::ConsoleEntry BrowserImpl::LogEntry(const Json& e) {
  if (!e.is_object()) return {LOGSEVERITY_INFO, "", "", 0};
  const std::string level = e.value("level", std::string());
  cef_log_severity_t sev = level == "error"     ? LOGSEVERITY_ERROR
                           : level == "warning" ? LOGSEVERITY_WARNING
                           : level == "verbose" ? LOGSEVERITY_DEBUG
                                                : LOGSEVERITY_INFO;
  int line = e.contains("lineNumber") ? e.value("lineNumber", 0) + 1 : 0;
  return {sev, e.value("text", std::string()), e.value("url", std::string()), line};
}

void BrowserImpl::OnCertificateError(const Json& params) {
  int event_id = params.value("eventId", 0);
  std::string name = params.value("errorType", std::string());
  if (name.compare(0, 5, "net::") == 0) name = name.substr(5);
  CefRefPtr<BrowserImpl> self = this;
  const std::string url = params.value("requestURL", std::string());
  // Queued before the refusal is sent, so it is known when the cancelled load is reported.
  auto on_refused = [self, url, name] { PostUi([self, url, name] { self->refused_certs_[url] = "net::" + name; }); };
  CefRefPtr<CertificateCallback> cb = new CertificateCallback(session_, event_id, on_refused);
  auto rh = client_->GetRequestHandler();
  if (!rh || !rh->OnCertificateError(this, static_cast<cef_errorcode_t>(NetErrorCode(name)),
                                     params.value("requestURL", std::string()), new SslInfo(), cb.get()))
    cb->Cancel();
}

// A dialog holds its page (scripts, loading, the layer's own calls) until it is answered.
void BrowserImpl::OnJavaScriptDialog(const Json& params) {
  const std::string type = params.value("type", std::string());
  const std::string message = params.value("message", std::string());
  CefRefPtr<DialogCallback> cb = new DialogCallback(session_, type == "beforeunload");
  CefRefPtr<CefJSDialogHandler> handler;
  if (state_.load() == State::kOpen && client_) handler = client_->GetJSDialogHandler();
  if (!handler) return cb->Default();
  if (type == "beforeunload") {
    if (!handler->OnBeforeUnloadDialog(this, message, false, cb.get())) cb->Default();
    return;
  }
  const cef_jsdialog_type_t kind = type == "confirm"  ? JSDIALOGTYPE_CONFIRM
                                   : type == "prompt" ? JSDIALOGTYPE_PROMPT
                                                      : JSDIALOGTYPE_ALERT;
  bool suppress = false;
  if (!handler->OnJSDialog(this, params.value("url", std::string()), kind, message,
                           params.value("defaultPrompt", std::string()), cb.get(), suppress) ||
      suppress)
    cb->Default();
}

// Crashes and closing

void BrowserImpl::HandleTargetCrashed(const std::string& status, int error_code) {
  cef_termination_status_t ts = status == "killed" ? TS_PROCESS_WAS_KILLED
                                : status == "oom"  ? TS_PROCESS_OOM
                                : status == "crashed" ? TS_PROCESS_CRASHED
                                                      : TS_ABNORMAL_TERMINATION;
  CefRefPtr<BrowserImpl> self = this;
  PostUi([self, ts, error_code, status] { self->Crashed(ts, error_code, status); });
}

void BrowserImpl::HandleChromiumGone() {
  CefRefPtr<BrowserImpl> self = this;
  chromium_gone_ = true;
  PostUi([self] {
    self->Crashed(TS_ABNORMAL_TERMINATION, -1, "the Chromium browser process exited");
    // Nothing will ever answer a close now.
    if (self->state_.load() == State::kClosing) self->FinishClose();
  });
}

void BrowserImpl::Crashed(cef_termination_status_t status, int error_code, const std::string& text) {
  State s = state_.load();
  if (s == State::kClosed || crashed_.exchange(true)) return;
  loading_ = false;
  if (client_)
    if (auto rh = client_->GetRequestHandler()) rh->OnRenderProcessTerminated(this, status, error_code, text);
}

void BrowserImpl::HandleDetached() {
  CefRefPtr<BrowserImpl> self = this;
  PostUi([self] { self->FinishClose(); });
}

bool BrowserImpl::TryCloseBrowser() {
  CloseBrowser(true);
  return true;
}

void BrowserImpl::CloseBrowser(bool force_close) {
  // One caller wins the open → closing step; the others have nothing left to do.
  State s = State::kOpen;
  if (!state_.compare_exchange_strong(s, State::kClosing)) {
    if (s == State::kCreating) close_pending_ = true;
    return;
  }
  if (chromium_gone_.load() || L().connection.closed()) {
    CefRefPtr<BrowserImpl> self = this;
    PostUi([self] { self->FinishClose(); });
    return;
  }
  SendClose(0);
}

void BrowserImpl::SendClose(int attempt) {
  CefRefPtr<BrowserImpl> self = this;
  SendCommand("Target.closeTarget", {{"targetId", target_id_}}, "", [self, attempt](const CommandResult& r) {
    // A target that cannot be closed (already gone) is closed as far as we are concerned.
    if (!r.ok) return (void)PostUi([self] { self->FinishClose(); });
    // Chromium accepts a close that arrives while a navigation commits and then drops it:
    // asked again, it closes. One that never closes is given up as closed.
    L().ui.PostDelayed(
        [self, attempt] {
          if (self->state_.load() != State::kClosing) return;
          if (attempt + 1 < kCloseAttempts)
            self->SendClose(attempt + 1);
          else
            self->FinishClose();
        },
        kCloseRetryMs);
  });
}

void BrowserImpl::FinishClose() {
  State s = state_.load();
  if (s == State::kClosed) return;
  state_ = State::kClosed;
  loading_ = false;
  {
    std::lock_guard<std::mutex> lock(L().mu);
    L().by_session.erase(session_);
    L().by_target.erase(target_id_);
  }
  if (L().app)
    if (auto rph = L().app->GetRenderProcessHandler()) rph->OnBrowserDestroyed(this);
  CefRefPtr<CefClient> client = GetClient();
  if (client)
    if (auto ls = client->GetLifeSpanHandler()) ls->OnBeforeClose(this);
  Abandon();
  context_->ReleaseForBrowser(browser_context_id_);
}

void BrowserImpl::Abandon() {
  state_ = State::kClosed;
  std::map<std::string, CefRefPtr<FrameImpl>> frames;
  CefRefPtr<CefClient> client;
  {
    std::lock_guard<std::mutex> lock(frames_mu_);
    frames.swap(frames_);
    if (main_frame_) frames[target_id_] = main_frame_;
    main_frame_ = nullptr;
    client.swap(client_);
  }
  for (auto& [id, f] : frames) f->Invalidate();
  std::lock_guard<std::mutex> lock(observers_mu_);
  observers_.clear();
}

// Printing

namespace {

struct PrintJob {
  CefRefPtr<BrowserImpl> browser;
  std::string path;
  CefRefPtr<CefPdfPrintCallback> callback;
  std::string handle;
  FILE* file = nullptr;
  bool created = false;  // the file did not exist before: only then is it removed on failure

  // Opens the file for writing from its start; the reason of a failure goes to the callback.
  bool Open() {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    created = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd >= 0) file = fdopen(fd, "wb");
    if (!file) {
      const std::string why = SystemError(errno);
      if (fd >= 0) close(fd);
      Finish(false, why);
      return false;
    }
    return true;
  }
  bool Write(const std::string& bytes) {
    if (bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size()) return true;
    Finish(false, SystemError(errno));
    return false;
  }
  void Finish(bool ok, std::string why = "") {
    if (file) {
      // A full disk may show only when the buffer is flushed.
      if (fclose(file) != 0 && ok) {
        ok = false;
        why = SystemError(errno);
      }
      file = nullptr;
    }
    if (!ok && created) std::remove(path.c_str());
    if (!handle.empty()) SendCommand("IO.close", {{"handle", handle}}, browser->session());
    auto cb = callback;
    auto p = path;
    PostUi([cb, p, ok, why] {
      if (!cb) return;
      if (!ok) cb->OnPdfPrintError(why);
      cb->OnPdfPrintFinished(p, ok);
    });
  }
  static std::string SystemError(int err) { return std::error_code(err, std::generic_category()).message(); }
};

void ReadNext(std::shared_ptr<PrintJob> job) {
  SendCommand("IO.read", {{"handle", job->handle}, {"size", 4 << 20}}, job->browser->session(),
              [job](const CommandResult& r) {
                if (!r.ok) return job->Finish(false, r.ErrorText());
                const std::string data = r.value.value("data", std::string());
                std::string bytes = r.value.value("base64Encoded", false) ? CefBase64DecodeToString(data) : data;
                if (!job->Write(bytes)) return;
                if (r.value.value("eof", false)) return job->Finish(true);
                ReadNext(job);
              });
}

}  // namespace

void BrowserImpl::PrintToPDF(const CefString& path, const CefPdfPrintSettings& s,
                             CefRefPtr<CefPdfPrintCallback> callback) {
  auto job = std::make_shared<PrintJob>();
  job->browser = this;
  job->path = path.ToString();
  job->callback = callback;
  if (state_.load() != State::kOpen) return job->Finish(false, "the browser is closed");

  // Every setting is sent: Chromium's defaults differ from CEF's (tagging and outline are on).
  Json p = {{"landscape", s.landscape != 0},
            {"displayHeaderFooter", s.display_header_footer != 0},
            {"printBackground", s.print_background != 0},
            {"scale", s.scale > 0 ? s.scale : 1.0},
            {"paperWidth", s.paper_width > 0 ? s.paper_width : 8.5},
            {"paperHeight", s.paper_height > 0 ? s.paper_height : 11.0},
            {"pageRanges", s.page_ranges.ToString()},
            {"preferCSSPageSize", s.prefer_css_page_size != 0},
            {"generateTaggedPDF", s.generate_tagged_pdf != 0},
            {"generateDocumentOutline", s.generate_document_outline != 0},
            {"transferMode", "ReturnAsStream"}};
  if (s.margin_type == PDF_PRINT_MARGIN_NONE) {
    p["marginTop"] = p["marginBottom"] = p["marginLeft"] = p["marginRight"] = 0;
  } else if (s.margin_type == PDF_PRINT_MARGIN_CUSTOM) {
    p["marginTop"] = s.margin_top;
    p["marginBottom"] = s.margin_bottom;
    p["marginLeft"] = s.margin_left;
    p["marginRight"] = s.margin_right;
  }
  if (s.display_header_footer) {
    p["headerTemplate"] = s.header_template.ToString();
    p["footerTemplate"] = s.footer_template.ToString();
  }
  SendOwn("Page.printToPDF", p, [job](const CommandResult& r) {
    if (!r.ok) return job->Finish(false, r.ErrorText());
    job->handle = r.value.value("stream", std::string());
    if (job->handle.empty()) {
      // A Chromium that answers inline still gives a file.
      std::string bytes = CefBase64DecodeToString(r.value.value("data", std::string()));
      if (bytes.empty()) return job->Finish(false, "Chromium returned no document");
      if (job->Open() && job->Write(bytes)) job->Finish(true);
      return;
    }
    if (job->Open()) ReadNext(job);
  });
}

}  // namespace cefimpl

bool CefBrowserHost::CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client, const CefString& url,
                                   const CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue> extra_info,
                                   CefRefPtr<CefRequestContext> request_context) {
  using namespace cefimpl;
  if (!L().running || !client) return false;
  CefRefPtr<RequestContextImpl> ctx = static_cast<RequestContextImpl*>(request_context.get());
  if (!ctx) ctx = L().global_context;
  CefRefPtr<BrowserImpl> b = new BrowserImpl(client, settings, extra_info, ctx);
  b->Create(url.ToString());
  return true;
}
