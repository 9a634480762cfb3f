// Initialisation, shutdown, the message loop and the routing of DevTools events.
#include "cef/src/layer.h"

#include <condition_variable>
#include <cstdlib>
#include <unistd.h>

#include "cef/src/browser_impl.h"
#include "include/cef_app.h"
#include "include/cef_task.h"

namespace cefimpl {

Layer& L() {
  static Layer* layer = new Layer();  // never destroyed: threads may outlive static destruction
  return *layer;
}

int SendCommand(const std::string& method, Json params, const std::string& session,
                DevToolsConnection::ResultCallback callback) {
  return L().connection.Send(method, std::move(params), session, std::move(callback));
}

bool PostUi(std::function<void()> task) { return L().ui.Post(std::move(task)); }
bool PostIo(std::function<void()> task) { return L().io.queue().Post(std::move(task)); }

bool WaitForChromium(ChromiumWaiter waiter) {
  Layer& l = L();
  std::string reason;
  {
    std::lock_guard<std::mutex> lock(l.chromium_mu);
    if (l.chromium == ChromiumState::kRestarting) {
      l.waiting.push_back(std::move(waiter));
      return true;
    }
    if (l.chromium != ChromiumState::kLost) return false;
    reason = l.lost_reason;
  }
  waiter(false, reason);
  return true;
}

namespace {

const char kDefaultChromium[] = "/usr/lib/chromium/chromium-headless-shell";

std::string ChromiumBinary() {
  const char* env = getenv("VANTORIX_CHROMIUM");
  return env && *env ? env : kDefaultChromium;
}

bool IsHeadlessShell(const std::string& binary) {
  return binary.find("headless-shell") != std::string::npos;
}

void RouteEvent(const std::string& method, const Json& params, const std::string& session) {
  Layer& l = L();
  // Workers attach under the browser (shared, service) or under a page or worker (dedicated).
  if (method == "Target.attachedToTarget") return OnWorkerTargetAttached(params, session);
  if (!session.empty()) {
    if (method == "Target.detachedFromTarget") return OnWorkerTargetDetached(params.value("sessionId", std::string()));
    CefRefPtr<BrowserImpl> b;
    {
      std::lock_guard<std::mutex> lock(l.mu);
      auto it = l.by_session.find(session);
      if (it != l.by_session.end()) b = it->second;
    }
    if (b) b->HandleEvent(method, params);
    else RouteWorkerEvent(method, params, session);
    return;
  }
  // Browser-level events.
  auto target_of = [&](const char* key) -> CefRefPtr<BrowserImpl> {
    if (!params.contains(key) || !params[key].is_string()) return nullptr;
    std::lock_guard<std::mutex> lock(l.mu);
    auto& map = std::string(key) == "sessionId" ? l.by_session : l.by_target;
    auto it = map.find(params[key].get<std::string>());
    return it == map.end() ? nullptr : it->second;
  };
  if (method == "Target.targetCrashed") {
    if (auto b = target_of("targetId"))
      b->HandleTargetCrashed(params.value("status", std::string("crashed")), params.value("errorCode", 0));
  } else if (method == "Target.detachedFromTarget") {
    if (auto b = target_of("sessionId"))
      b->HandleDetached();
    else
      OnWorkerTargetDetached(params.value("sessionId", std::string()));
  } else if (method == "Target.targetDestroyed") {
    if (auto b = target_of("targetId")) b->HandleDetached();
  }
}

// A console event too large to read, for the browser of its session.
void RouteDroppedEvent(const std::string& method, const std::string& session) {
  Layer& l = L();
  CefRefPtr<BrowserImpl> b;
  {
    std::lock_guard<std::mutex> lock(l.mu);
    auto it = l.by_session.find(session);
    if (it != l.by_session.end()) b = it->second;
  }
  if (b) b->HandleConsoleDropped();
}

// How long Chromium may take to answer its first message; slow machines may raise it.
int StartTimeoutMs() {
  const char* env = getenv("VANTORIX_CHROMIUM_START_TIMEOUT_MS");
  int ms = env ? atoi(env) : 0;
  return ms > 0 ? ms : 20000;
}

std::string FixUserAgent(std::string ua) {
  const std::string headless = "HeadlessChrome";
  size_t p = ua.find(headless);
  if (p != std::string::npos) ua.replace(p, headless.size(), "Chrome");
  return ua;
}

void OnChromiumClosed();

// Launches Chromium from the kept arguments and waits, bounded, for its first answer.
// On failure nothing of it is left running.
bool StartChromium(std::string* error) {
  Layer& l = L();
  error->clear();
  if (!l.process.Launch(l.argv, l.env, error)) return false;
  l.connection.SetDroppableEvents({"Runtime.consoleAPICalled", "Runtime.exceptionThrown", "Log.entryAdded"},
                                  BrowserImpl::kMaxConsoleEventBytes, RouteDroppedEvent);
  l.connection.Start(l.process.fd(), RouteEvent, OnChromiumClosed);

  struct Handshake {
    bool answered = false;
    CommandResult version;
  };
  auto handshake = std::make_shared<Handshake>();
  SendCommand("Browser.getVersion", Json::object(), "", [handshake](const CommandResult& r) {
    {
      std::lock_guard<std::mutex> lock(L().chromium_mu);
      handshake->version = r;
      handshake->answered = true;
    }
    L().chromium_cv.notify_all();
  });
  const int timeout_ms = StartTimeoutMs();
  {
    std::unique_lock<std::mutex> lock(l.chromium_mu);
    l.chromium_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return handshake->answered || l.stopping; });
    if (!handshake->answered)
      *error = l.stopping ? "the layer is shutting down"
                          : "Chromium did not answer within " + std::to_string(timeout_ms) + " ms";
    else if (!handshake->version.ok)
      *error = handshake->version.ErrorText();
  }
  if (!error->empty()) {
    l.connection.Stop();
    l.process.Stop(0);
    return false;
  }
  // The same binary gives the same text: written once, read by pages' set-up.
  const std::string ua = FixUserAgent(handshake->version.value.value("userAgent", std::string()));
  if (ua != l.user_agent) l.user_agent = ua;
  SendCommand("Target.setDiscoverTargets", {{"discover", true}}, "");
  // Shared and service workers start paused, until their requests pass the client's filter too.
  SendCommand("Target.setAutoAttach",
              {{"autoAttach", true},
               {"waitForDebuggerOnStart", true},
               {"flatten", true},
               {"filter", Json::array({{{"type", "shared_worker"}}, {{"type", "service_worker"}}})}},
              "");
  ++l.generation;
  return true;
}

// A new Chromium after an exit: the first try at once, then with a doubling wait. A
// Chromium that lasts kLastingMs before it exits starts a new row of tries; one that
// keeps dying sooner uses up the row, so that a crash loop ends.
constexpr int kStartsInRow = 5;
constexpr int kFirstRetryMs = 500;
constexpr int kLastingMs = 30000;

void TryRestart();

// Restarter thread: the next try, or giving up after the last one.
void ScheduleRestart(const std::string& last_error) {
  Layer& l = L();
  std::vector<ChromiumWaiter> waiting;
  std::string reason;
  {
    std::lock_guard<std::mutex> lock(l.chromium_mu);
    if (l.stopping) return;
    const int n = ++l.starts_in_row;
    if (n <= kStartsInRow) {
      l.restarter.queue().PostDelayed(TryRestart, n == 1 ? 0 : int64_t{kFirstRetryMs} << (n - 2));
      return;
    }
    reason = std::to_string(kStartsInRow) + " starts in a row failed; the last: " + last_error;
    l.chromium = ChromiumState::kLost;
    l.lost_reason = reason;
    waiting.swap(l.waiting);
  }
  if (l.watcher) PostUi([watcher = l.watcher, reason] { watcher->OnChromiumLost(reason); });
  for (auto& w : waiting) w(false, reason);
}

void TryRestart() {
  Layer& l = L();
  std::string error;
  if (!StartChromium(&error)) return ScheduleRestart(error);
  std::vector<ChromiumWaiter> waiting;
  {
    std::lock_guard<std::mutex> lock(l.chromium_mu);
    l.chromium = ChromiumState::kUp;
    l.up_since = std::chrono::steady_clock::now();
    waiting.swap(l.waiting);
  }
  if (l.watcher) PostUi([watcher = l.watcher] { watcher->OnChromiumRestarted(); });
  for (auto& w : waiting) PostUi([w] { w(true, ""); });
}

// Reader thread, at the pipe's end.
void OnChromiumClosed() {
  Layer& l = L();
  bool restart = false;
  {
    std::lock_guard<std::mutex> lock(l.chromium_mu);
    // One that dies while starting is the start's failure, seen there.
    if (l.chromium != ChromiumState::kUp) return;
    restart = l.watcher && !l.stopping;
    l.chromium = restart ? ChromiumState::kRestarting : ChromiumState::kLost;
    l.lost_reason = "the Chromium browser process exited";
    if (std::chrono::steady_clock::now() - l.up_since >= std::chrono::milliseconds(kLastingMs)) l.starts_in_row = 0;
  }
  // Before the browsers' ends, so that the watcher knows why they end.
  if (l.watcher) PostUi([watcher = l.watcher] { watcher->OnChromiumExited(); });
  std::vector<CefRefPtr<BrowserImpl>> browsers;
  {
    std::lock_guard<std::mutex> lock(l.mu);
    for (auto& [id, b] : l.by_target) browsers.push_back(b);
  }
  for (auto& b : browsers) b->HandleChromiumGone();
  if (restart)
    l.restarter.queue().Post([] {
      // The old connection and process go first: the reader has ended, and Chromium's
      // helpers in its process group go with it.
      L().connection.Stop();
      L().process.Stop(0);
      ScheduleRestart("Chromium exited again within " + std::to_string(kLastingMs / 1000) + " s");
    });
}

int ChromiumLogLevel(cef_log_severity_t s) {
  switch (s) {
    case LOGSEVERITY_VERBOSE:
    case LOGSEVERITY_INFO:
      return 0;
    case LOGSEVERITY_ERROR:
      return 2;
    case LOGSEVERITY_FATAL:
      return 3;
    default:
      return 1;
  }
}

}  // namespace

}  // namespace cefimpl

using namespace cefimpl;

int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* windows_sandbox_info) {
  return -1;
}

bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                   void* windows_sandbox_info) {
  Layer& l = L();
  if (l.running) return false;
  l.app = application;
  l.settings = settings;
  l.ui.Reopen();
  l.ui.SetOwner(std::this_thread::get_id());

  const std::string binary = ChromiumBinary();
  // Switches of the main arguments reach Chromium, as CEF passes them to the browser process.
  CefRefPtr<CefCommandLine> cmd = CefCommandLine::CreateCommandLine();
  if (args.argc > 0 && args.argv) cmd->InitFromArgv(args.argc, args.argv);
  cmd->SetProgram(binary);
  if (application) application->OnBeforeCommandLineProcessing(CefString(), cmd);
  // The layer's own switches: the DevTools pipe, and a page that looks like a normal Chrome.
  cmd->AppendSwitch("remote-debugging-pipe");
  if (!IsHeadlessShell(binary)) cmd->AppendSwitch("headless");
  // A windowless browser has no window for a popup: Chromium refuses every new window
  // where it starts (window.open gives null), as CEF does for a popup its client
  // cancels. Left to open, a popup with an opener would be held by the browser's
  // worker auto-attach and stall its opener; any other would load outside the request
  // filter and live until shutdown.
  cmd->AppendSwitch("block-new-web-contents");
  if (!cmd->HasSwitch("user-data-dir") && !settings.root_cache_path.empty())
    cmd->AppendSwitchWithValue("user-data-dir", settings.root_cache_path);
  std::string blink = cmd->GetSwitchValue("disable-blink-features").ToString();
  cmd->RemoveSwitch("disable-blink-features");
  cmd->AppendSwitchWithValue("disable-blink-features",
                             blink.empty() ? "AutomationControlled" : blink + ",AutomationControlled");
  // Chromium has no DevTools call for the WebRTC IP policy; the switch applies it to every context.
  cmd->AppendSwitchWithValue("force-webrtc-ip-handling-policy", "disable_non_proxied_udp");
  std::vector<std::string> env;
  if (!settings.log_file.empty() && settings.log_severity != LOGSEVERITY_DISABLE) {
    cmd->AppendSwitch("enable-logging");
    cmd->AppendSwitchWithValue("log-file", settings.log_file);
    cmd->AppendSwitchWithValue("log-level", std::to_string(ChromiumLogLevel(settings.log_severity)));
    // Chromium's child processes do not get --log-file: without this they write
    // chrome_debug.log next to the binary.
    env.push_back("CHROME_LOG_FILE=" + settings.log_file.ToString());
  }
  std::vector<CefString> argv_cef;
  cmd->GetArgv(argv_cef);
  l.argv.clear();
  for (const auto& a : argv_cef) l.argv.push_back(a.ToString());
  l.env = env;

  {
    std::lock_guard<std::mutex> lock(l.chromium_mu);
    l.stopping = false;
    l.chromium = ChromiumState::kStarting;
    l.starts_in_row = 0;
  }
  // Bounded handshake: a Chromium that does not answer fails the initialisation.
  std::string error;
  if (!StartChromium(&error)) {
    l.app = nullptr;
    return false;
  }
  if (l.watcher) l.restarter.Start();
  {
    std::lock_guard<std::mutex> lock(l.chromium_mu);
    l.chromium = ChromiumState::kUp;
    l.up_since = std::chrono::steady_clock::now();
  }
  l.io.Start();
  l.global_context = new RequestContextImpl(true);
  l.running = true;
  return true;
}

void CefShutdown() {
  Layer& l = L();
  if (!l.running) return;
  l.running = false;
  // A start under way gives up, and no new one begins.
  {
    std::lock_guard<std::mutex> lock(l.chromium_mu);
    l.stopping = true;
  }
  l.chromium_cv.notify_all();
  l.restarter.Stop();
  std::vector<ChromiumWaiter> waiting;  // dropped below, like every other browser
  {
    std::lock_guard<std::mutex> lock(l.chromium_mu);
    waiting.swap(l.waiting);
    l.chromium = ChromiumState::kLost;
    l.lost_reason = "the layer is shut down";
  }
  std::vector<CefRefPtr<BrowserImpl>> browsers;
  {
    std::lock_guard<std::mutex> lock(l.mu);
    for (auto& [id, b] : l.by_target) browsers.push_back(b);
    l.by_target.clear();
    l.by_session.clear();
  }
  // Closing our end of the pipe makes Chromium exit with its children.
  l.connection.Stop();
  l.process.Stop(3000);
  l.io.Stop();
  for (auto& b : browsers) b->Abandon();
  browsers.clear();
  waiting.clear();
  l.ui.Close();
  l.global_context = nullptr;
  l.app = nullptr;
  l.watcher = nullptr;
}

void CefSetChromiumWatcher(CefRefPtr<CefChromiumWatcher> watcher) { L().watcher = watcher; }

void CefRunMessageLoop() { L().ui.Run(); }

void CefQuitMessageLoop() { L().ui.Quit(); }

void CefDoMessageLoopWork() { L().ui.RunPending(); }

namespace {

class ClosureTask : public CefTask {
 public:
  explicit ClosureTask(base::OnceClosure c) : closure_(std::move(c)) {}
  void Execute() override {
    if (closure_) {
      auto c = std::move(closure_);
      closure_ = nullptr;
      c();
    }
  }

 private:
  base::OnceClosure closure_;
  IMPLEMENT_REFCOUNTING(ClosureTask);
};

TaskQueue* QueueFor(cef_thread_id_t id) {
  return id == TID_IO ? &L().io.queue() : &L().ui;
}

}  // namespace

CefRefPtr<CefTask> CefCreateClosureTask(base::OnceClosure closure) { return new ClosureTask(std::move(closure)); }

bool CefPostTask(cef_thread_id_t thread_id, CefRefPtr<CefTask> task) {
  if (!task) return false;
  return QueueFor(thread_id)->Post([task] { task->Execute(); });
}

bool CefPostTask(cef_thread_id_t thread_id, base::OnceClosure closure) {
  return QueueFor(thread_id)->Post(std::move(closure));
}

bool CefPostDelayedTask(cef_thread_id_t thread_id, CefRefPtr<CefTask> task, int64_t delay_ms) {
  if (!task) return false;
  return QueueFor(thread_id)->PostDelayed([task] { task->Execute(); }, delay_ms);
}

bool CefPostDelayedTask(cef_thread_id_t thread_id, base::OnceClosure closure, int64_t delay_ms) {
  return QueueFor(thread_id)->PostDelayed(std::move(closure), delay_ms);
}

bool CefCurrentlyOn(cef_thread_id_t thread_id) { return QueueFor(thread_id)->RunsOnCurrentThread(); }
