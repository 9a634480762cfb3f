// The engine: start-up checks and environment, the engine thread that owns
// Chromium, the host application's signal handlers, and shutdown.
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <thread>

#include "common/pdf_app.h"
#include "common/temp_path.h"
#include "host/host_internal.h"
#include "include/cef_app.h"
#include "include/cef_task.h"

namespace vtrx_host {

std::atomic<int> g_engine_state{kNotInitialised};
std::mutex g_init_mutex;
std::condition_variable g_init_cv;
std::string g_last_error;
#ifdef VTRX_HOST_TEST_HOOKS
std::atomic<void (*)()> g_init_woken_hook{nullptr};
#endif

std::string g_engine_dir;
std::string g_engine_exe;
std::string g_data_dir;
// The library's own folder in TMPDIR, held while the process lives: the data directory
// when none was given, else a folder for the files the engine only reads back (a given
// directory is the caller's, and nothing removes what a killed host leaves there). It goes
// when Chromium has stopped, or at the next engine start after a SIGKILL.
std::string g_own_dir;
std::string g_cef_log_file;
bool g_init_verbose = false;
int g_max_concurrent = 0;
bool g_webgl_enabled = true;
std::vector<std::string> g_http_cache_list = SplitHttpCacheList(std::getenv("VTRX_HOST_HTTP_CACHE"));

namespace {

const char kEngineProgram[] = "Vantorix.Cef";
const char kDataDirPrefix[] = "vtrx_host_";

CefRefPtr<PdfApp> g_app;

// The host application's signal actions around Chromium's start.
constexpr int kSavedSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGQUIT};
constexpr int kSavedSignalCount = sizeof(kSavedSignals) / sizeof(kSavedSignals[0]);
struct sigaction g_saved_signals[kSavedSignalCount];
struct sigaction g_saved_sigchld;
// The action that replaced the host application's SIGCHLD handler. Two slots and an
// index, so that a later re-chain never rewrites the slot a running handler reads.
struct sigaction g_cef_sigchld[2];
std::atomic<int> g_cef_sigchld_index{0};
std::mutex g_rechain_mutex;

bool EnvBeginsWith(const char* name, char c) {
  const char* v = std::getenv(name);
  return v && v[0] == c;
}

bool IsRealHandler(const struct sigaction& a) {
  if (a.sa_flags & SA_SIGINFO) return a.sa_sigaction != nullptr;
  return a.sa_handler != SIG_DFL && a.sa_handler != SIG_IGN;
}

// Same SA_SIGINFO flag and the same handler.
bool SameHandler(const struct sigaction& a, const struct sigaction& b) {
  if ((a.sa_flags & SA_SIGINFO) != (b.sa_flags & SA_SIGINFO)) return false;
  if (a.sa_flags & SA_SIGINFO) return a.sa_sigaction == b.sa_sigaction;
  return a.sa_handler == b.sa_handler;
}

void CallHandler(const struct sigaction& a, int sig, siginfo_t* info, void* context) {
  if (!IsRealHandler(a)) return;
  if (a.sa_flags & SA_SIGINFO)
    a.sa_sigaction(sig, info, context);
  else
    a.sa_handler(sig);
}

// Chromium's handler first, then the host application's. Signal context: reads only.
void ChainedSigchldHandler(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  CallHandler(g_cef_sigchld[g_cef_sigchld_index.load(std::memory_order_acquire)], sig, info, context);
  CallHandler(g_saved_sigchld, sig, info, context);
  errno = saved_errno;
}

void SaveSignalActions() {
  sigaction(SIGCHLD, nullptr, &g_saved_sigchld);
  for (int i = 0; i < kSavedSignalCount; ++i) sigaction(kSavedSignals[i], nullptr, &g_saved_signals[i]);
}

// Puts back the host application's actions that Chromium's start replaced.
void RestoreSignalActions() {
  for (int i = 0; i < kSavedSignalCount; ++i) {
    struct sigaction current;
    if (sigaction(kSavedSignals[i], nullptr, &current) != 0) continue;
    if (!SameHandler(current, g_saved_signals[i])) sigaction(kSavedSignals[i], &g_saved_signals[i], nullptr);
  }
}

void SetState(EngineState state, const char* error) {
  {
    std::lock_guard<std::mutex> lock(g_init_mutex);
    if (error) g_last_error = error;
    g_engine_state = state;
  }
  g_init_cv.notify_all();
}

// Removes the library's own folder; a few attempts, since the last of Chromium's killed
// helpers may still be going away.
void RemoveOwnFolder() {
  if (g_own_dir.empty()) return;
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::error_code ec;
    std::filesystem::remove_all(g_own_dir, ec);
    if (!ec || attempt == 4) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Set when the engine thread has shut Chromium down and is about to end.
std::atomic<bool> g_engine_thread_ended{false};

// Chromium runs beside the application, not inside it, and can exit on its own: the
// layer then starts a new one and tells the engine thread how that goes.
class ChromiumWatcher : public CefChromiumWatcher {
 public:
  void OnChromiumExited() override {
    LogError("[host] Chromium exited; starting a new one.");
    {
      std::lock_guard<std::mutex> lock(g_init_mutex);
      g_last_error = kChromiumRestartingText;
    }
    MarkRunningRequestsChromiumExited();
    // Every slot's cookies, storage and cache went with it: the slots start afresh.
    ReleaseSlotContexts();
  }

  void OnChromiumRestarted() override {
    LogInfo("[host] A new Chromium is running.");
    std::lock_guard<std::mutex> lock(g_init_mutex);
    if (g_last_error == kChromiumRestartingText) g_last_error.clear();
  }

  // The engine ends here, as no conversion can run any more: Failed, with the reason
  // for every caller, and nothing left waiting.
  void OnChromiumLost(const CefString& reason) override {
    const std::string text = "Chromium exited and no new one could be started (" + reason.ToString() + ").";
    LogError("[host] " + text);
    SetState(kFailed, text.c_str());
    for (const std::shared_ptr<Request>& r : TakePendingForShutdown()) FinishRequest(r, kFailedStatus, text);
    for (const std::shared_ptr<Request>& r : InFlightRequests()) {
      ReleaseClientHooks(r);
      FinishRequest(r, kFailedStatus, text);
    }
    CefQuitMessageLoop();
  }

 private:
  IMPLEMENT_REFCOUNTING(ChromiumWatcher);
};

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void EngineThreadMain() {
  // Main arguments: the engine program, two fixed switches, then VTRX_HOST_SWITCHES.
  std::vector<std::string> args = {g_engine_exe, "--use-mock-keychain", "--ozone-platform=headless"};
  const char* extra = std::getenv("VTRX_HOST_SWITCHES");
  for (const std::string& s : SplitSwitches(extra ? extra : "")) args.push_back(s);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  CefSettings settings;
  settings.no_sandbox = 1;
  settings.windowless_rendering_enabled = 1;
  settings.browser_subprocess_path = g_engine_exe;
  settings.resources_dir_path = g_engine_dir;
  settings.locales_dir_path = g_engine_dir + "/locales";
  settings.root_cache_path = g_data_dir;
  settings.log_file = g_cef_log_file;
  settings.log_severity = static_cast<cef_log_severity_t>(CefLogSeverityFromName(std::getenv("VTRX_HOST_CEF_LOG_SEVERITY")));

  g_app = new PdfApp();
  g_app->userDataDir = g_data_dir;
  g_app->webGlEnabled = g_webgl_enabled;
  g_app->allowFileAccessFromFiles = true;
  g_app->singleRendererProcess = false;
  g_app->disableSpareRenderer = true;
  if (const char* spare = std::getenv("VTRX_HOST_SPARE_RENDERER")) g_app->disableSpareRenderer = spare[0] == '0';
  g_app->inProcessGpu = EnvBeginsWith("VTRX_HOST_INPROC_GPU", '1');
  g_app->noZygote = EnvBeginsWith("VTRX_HOST_ZYGOTE", '0');
  g_app->earlyStartup = !EnvBeginsWith("VTRX_HOST_EARLY_STARTUP", '0');
  g_app->disableDevShmUsage = false;

  SaveSignalActions();
  CefSetChromiumWatcher(new ChromiumWatcher());
  if (!CefInitialize(CefMainArgs(static_cast<int>(args.size()), argv.data()), settings, g_app.get(), nullptr)) {
    RemoveOwnFolder();
    SetState(kFailed, "CefInitialize failed.");
    return;
  }
  RechainSigchld();
  RestoreSignalActions();
  SetState(kReady, nullptr);

  if (const char* warmup = std::getenv("VTRX_HOST_WARMUP_MS")) {
    const long ms = std::strtol(warmup, nullptr, 10);
    g_warmup_ms = ms <= 0 ? 0 : ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
    if (g_warmup_ms > 0) CefPostTask(TID_UI, base::BindOnce(&CreateWarmupBrowser));
  }

  CefRunMessageLoop();

  // Every request still in flight is finished before the engine reports Stopped, so
  // that no blocked caller and no callback is left waiting.
  for (const std::shared_ptr<Request>& r : InFlightRequests()) {
    ReleaseClientHooks(r);
    FinishRequest(r, kFailedStatus, kShuttingDown);
  }
  ReleaseSlotContexts();
  CefShutdown();
  RemoveOwnFolder();
  // An engine that lost Chromium stays Failed.
  int ready = kReady;
  g_engine_state.compare_exchange_strong(ready, kStopped);
  g_engine_thread_ended = true;
}

// vtrx_engine_init's result once the start has ended: success only while requests can
// run. An engine that failed or is being shut down stays so, and the caller learns why
// rather than trying requests that cannot run.
int ResultOnceStarted() {
  if (g_engine_state.load() == kReady && !ShutdownBegun()) return 0;
  LastError() = RefusalText(kShutDownText);
  return 1;
}

// Polls until done() or the time is up.
template <class F>
void WaitUntil(F done, int maxMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
  while (!done() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

std::string EngineFailure() {
  std::lock_guard<std::mutex> lock(g_init_mutex);
  if (g_engine_state.load() != kFailed) return "";
  return g_last_error.empty() ? kEngineFailedText : g_last_error;
}

std::string RefusalText(const char* otherwise) {
  if (std::string failed = EngineFailure(); !failed.empty()) return failed;
  return g_engine_state.load() == kStopped ? kShutDownText : otherwise;
}

std::string NormaliseEngineDir(const std::string& dir) {
  std::string normal = std::filesystem::path(dir).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

std::vector<std::string> SplitSwitches(const std::string& value) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find(' ', start);
    if (end == std::string::npos) end = value.size();
    if (end > start) out.push_back(value.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

int CefLogSeverityFromName(const char* value) {
  const std::string v = value ? value : "";
  if (v == "verbose") return LOGSEVERITY_VERBOSE;
  if (v == "info") return LOGSEVERITY_INFO;
  if (v == "warning") return LOGSEVERITY_WARNING;
  if (v == "error") return LOGSEVERITY_ERROR;
  if (v == "disable") return LOGSEVERITY_DISABLE;
  return LOGSEVERITY_FATAL;
}

std::vector<std::string> SplitHttpCacheList(const char* value) {
  std::vector<std::string> out;
  if (!value) return out;
  const std::string v = value;
  size_t start = 0;
  while (start <= v.size()) {
    size_t end = v.find(',', start);
    if (end == std::string::npos) end = v.size();
    if (end > start) out.push_back(v.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

void RechainSigchld() {
  std::lock_guard<std::mutex> lock(g_rechain_mutex);
  struct sigaction current;
  if (sigaction(SIGCHLD, nullptr, &current) != 0) return;
  if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == &ChainedSigchldHandler) return;
  if (SameHandler(current, g_saved_sigchld)) return;
  const int next = 1 - g_cef_sigchld_index.load(std::memory_order_relaxed);
  g_cef_sigchld[next] = current;
  g_cef_sigchld_index.store(next, std::memory_order_release);
  if (!IsRealHandler(g_saved_sigchld)) return;  // the application had none: Chromium's stays alone
  struct sigaction chained = g_saved_sigchld;
  chained.sa_flags |= SA_SIGINFO;
  chained.sa_sigaction = &ChainedSigchldHandler;
  if (sigaction(SIGCHLD, &chained, nullptr) == 0)
    LogInfo("[host] SIGCHLD handler re-chained (CEF had replaced the caller's).");
}

int EngineInit(const char* engine_dir, const char* data_dir, int verbose, int webgl_enabled, int max_concurrent) {
  {
    std::unique_lock<std::mutex> lock(g_init_mutex);
    if (g_engine_state.load() != kNotInitialised) {
      g_init_cv.wait(lock, [] { return g_engine_state.load() != kStarting; });
      lock.unlock();
      return ResultOnceStarted();
    }
    g_engine_state = kStarting;
  }
  // The reason is the process's: every thread reads it, and every request is refused with it.
  auto fail = [](const std::string& text) {
    LastError() = text;
    SetState(kFailed, text.c_str());
    return 1;
  };
  if (!engine_dir || !*engine_dir) return fail("engine_dir is empty.");
  g_engine_dir = NormaliseEngineDir(engine_dir);
  g_engine_exe = g_engine_dir + "/" + kEngineProgram;
  struct stat st;
  if (lstat(g_engine_exe.c_str(), &st) != 0) return fail("Engine executable not found: " + g_engine_exe);

  std::string libraryPath = IsDirectory(g_engine_dir + "/lib") ? g_engine_dir + "/lib:" + g_engine_dir : g_engine_dir;
  const char* oldPath = std::getenv("LD_LIBRARY_PATH");
  if (oldPath && *oldPath) libraryPath += std::string(":") + oldPath;
  setenv("LD_LIBRARY_PATH", libraryPath.c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
  setenv("FC_FONTATIONS", "1", 0);

  g_own_dir = MakeUniqueTempPath(kDataDirPrefix);
  g_data_dir = data_dir && *data_dir ? std::string(data_dir) : g_own_dir;
  std::error_code ec;
  std::filesystem::create_directories(g_data_dir, ec);  // an unusable directory fails later, in Chromium
  g_cef_log_file = g_data_dir + "/cef.log";
  // Held until the process ends, however it ends: a later start removes the folder only
  // then. A folder the caller gave is the caller's.
  HoldRunFolder(g_own_dir);
  // The folders of hosts that were killed (SIGKILL leaves them) go while Chromium starts;
  // the start waits for that only at its end.
  std::jthread leftovers;
  try {
    leftovers = std::jthread([] { RemoveLeftoverRunFolders({kDataDirPrefix}); });
  } catch (const std::system_error&) {
    // They wait for the next start.
  }

  g_init_verbose = verbose != 0;
  g_max_concurrent = max_concurrent;
  g_webgl_enabled = webgl_enabled != 0;
  g_host_mode = true;
  if (EnvBeginsWith("VTRX_HOST_VERBOSE", '1')) g_init_verbose = true;
  g_verbose = g_init_verbose;
  g_log_context.startNs = MonotonicNs();

  try {
    std::thread(&EngineThreadMain).detach();
  } catch (const std::system_error&) {
    // No thread, no engine: waiting callers must not wait for ever.
    return fail("Failed to start the engine thread.");
  }

  // Any state past Starting ends the wait: a shutdown from another thread may already
  // have begun by the time this thread wakes, as for every later caller.
  {
    std::unique_lock<std::mutex> lock(g_init_mutex);
    g_init_cv.wait(lock, [] { return g_engine_state.load() != kStarting; });
  }
#ifdef VTRX_HOST_TEST_HOOKS
  if (void (*hook)() = g_init_woken_hook.load()) hook();
#endif
  return ResultOnceStarted();
}

void EngineShutdown() {
  if (g_engine_state.load() != kReady) return;
  // A completion callback runs on the engine thread: waiting there for the engine
  // could only time out, so the waits are skipped and the loop ends after the callback.
  const bool onEngineThread = CefCurrentlyOn(TID_UI);
  std::deque<std::shared_ptr<Request>> queued = TakePendingForShutdown();
  for (const std::shared_ptr<Request>& r : queued) FinishRequest(r, kFailedStatus, kShuttingDown);
  queued.clear();

  if (!onEngineThread) {
    std::unique_lock<std::mutex> lock(g_queue_mutex);
    g_slot_cv.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::seconds(30),
                         [] { return g_active <= 0; });
  }
  if (g_warmup_alive.load()) {
    CefPostTask(TID_UI, base::BindOnce(&CloseWarmupBrowser));
    if (!onEngineThread) WaitUntil([] { return !g_warmup_alive.load(); }, 3000);
  }
  CefPostTask(TID_UI, base::BindOnce([] { CefQuitMessageLoop(); }));
  if (onEngineThread) return;
  WaitUntil([] { return g_engine_thread_ended.load(); }, 10000);
  if (g_engine_thread_ended.load()) return;
  // The engine thread did not get there in time: nobody is left without a completion.
  for (const std::shared_ptr<Request>& r : InFlightRequests()) FinishRequest(r, kFailedStatus, kShuttingDown);
}

}  // namespace vtrx_host
