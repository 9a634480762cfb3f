#include "program/conversion_run.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "client/document_start_script.h"
#include "common/arguments.h"
#include "common/logging.h"
#include "common/output_file.h"
#include "common/temp_path.h"
#include "common/url.h"
#include "include/cef_app.h"
#include "include/cef_client.h"
#include "program/startup.h"

void RemoveDirectoryWithRetries(const std::string& path, int attempts, int delayMs) {
  for (int i = 0; i < attempts; ++i) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (!ec) return;
    if (i + 1 < attempts) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  }
}

namespace {

// SIGTERM, SIGINT and SIGHUP end the run through its usual end: the conversion fails,
// Chromium is shut down, the run's folders are removed, and the exit code is 128 + the
// signal. The handler only records the signal; the message loop looks for it.
volatile sig_atomic_t g_stop_signal = 0;

void OnStopSignal(int sig) { g_stop_signal = sig; }

void CatchStopSignals() {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;  // ignored by the caller (nohup, a background job): stays so
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    // A second signal ends the process at once, for a clean-up that does not end.
    sa.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(sig, &sa, nullptr);
  }
}

std::string SignalName(int sig) {
  switch (sig) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
  }
  return "signal " + std::to_string(sig);
}

// Looks for a stop signal every 100 ms while the message loop runs.
void WatchStopSignal(CefRefPtr<PdfClient> client) {
  if (const int sig = g_stop_signal) {
    client->Fail("Conversion interrupted by " + SignalName(sig) + ".");
    CefQuitMessageLoop();  // also when the conversion had already ended
    return;
  }
  CefPostDelayedTask(TID_UI, base::BindOnce(&WatchStopSignal, client), 100);
}

// Appends the whole of from (binary) to the end of to; nothing when either cannot be opened.
void AppendFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return;
  std::ofstream out(to, std::ios::binary | std::ios::app);
  if (!out) return;
  out << in.rdbuf();
}

}  // namespace

int RunConversion(const std::vector<std::wstring>& args, CefRefPtr<PdfApp> app) {
  ParsedArguments parsed;
  const int parseResult = ParseArguments(args, 1, &parsed);
  if (parseResult != 0) return parseResult;
  CefRefPtr<PdfClient> client = parsed.client;
  // From the first folder of the run on, a signal ends the run with its clean-up.
  CatchStopSignals();

  std::string cacheDir, logDir, cefLogFile, htmlFile;
  if (parsed.encrypted) {
    cacheDir = parsed.dataDir;
    cefLogFile = parsed.dataDir + "/cef.log";
    htmlFile = parsed.dataDir + "/index.html";
  } else {
    cacheDir = MakeUniqueTempPath("cef_cache_");
    logDir = MakeUniqueTempPath("cef_log_");
    // Held until the process ends, however it ends: a later run removes them only then.
    HoldRunFolder(cacheDir);
    HoldRunFolder(logDir);
    cefLogFile = logDir + "/cef.log";
    htmlFile = cacheDir + "/index.html";
  }
  // The folders of runs that were killed (SIGKILL leaves them) go while this run starts.
  std::thread leftovers([] { RemoveLeftoverRunFolders({"cef_cache_", "cef_log_"}); });
  struct Joined {
    std::thread& thread;
    ~Joined() { thread.join(); }
  } joined{leftovers};
  app->userDataDir = cacheDir;
  auto cleanUp = [&] {
    LogInfo("[main] Cleaning up temp folders...");
    if (!parsed.encrypted) {
      RemoveDirectoryWithRetries(cacheDir, 5, 100);
      if (!logDir.empty()) RemoveDirectoryWithRetries(logDir, 5, 100);
    }
  };

  LogInfo("[main] Cache: " + cacheDir);
  LogInfo("[main] Log:   " + cefLogFile);
  LogInfo("[main] URL:    " + parsed.url);
  LogInfo("[main] Output: " + parsed.outputPath);

  const std::string exeDir = ExecutableDirectory();
  if (chdir(exeDir.c_str()) != 0) {
    // The run goes on from the current directory.
  }

  CefSettings settings;
  settings.no_sandbox = 1;
  settings.browser_subprocess_path = GetExecutablePath();
  settings.windowless_rendering_enabled = 1;
  settings.root_cache_path = cacheDir;
  settings.log_file = cefLogFile;
  settings.log_severity = LOGSEVERITY_WARNING;
  settings.resources_dir_path = exeDir;
  settings.locales_dir_path = exeDir + "/locales";
  app->proxyServer = parsed.proxyServer;
  app->allowInsecureContent = parsed.allowInsecureContent;
  app->webGlEnabled = parsed.webGlEnabled;
  app->allowFileAccessFromFiles = !parsed.htmlString.empty();
  if (!freopen("/dev/null", "w", stderr)) {
    // Without /dev/null standard error stays as it was.
  }

  LogInfo("[main] CefInitialize starting...");
  if (!CefInitialize(CefMainArgs(), settings, app.get(), nullptr)) {
    LogError("[main] CefInitialize failed. Another instance may be running.");
    // Nothing of Chromium runs now; the run's own folders go.
    cleanUp();
    return 1;
  }
  LogInfo("[main] CefInitialize complete.");
  if (const int sig = g_stop_signal) {
    LogError("[main] Conversion interrupted by " + SignalName(sig) + ".");
    CefShutdown();
    cleanUp();
    return 128 + sig;
  }

  std::string url = parsed.url;
  if (url.empty() && !parsed.htmlString.empty()) {
    // A page cut short by a full disk would be converted as if it were whole.
    std::string error;
    if (!WriteOutputFile(htmlFile, InjectBaseHref(parsed.htmlString, parsed.baseUrl), &error)) {
      LogError("[main] Failed to write HTML string to temp file: " + htmlFile + " (" + error + ")");
      CefShutdown();
      cleanUp();
      return 1;
    }
    url = FileUrlFromPath(htmlFile);
    LogInfo("[main] HTML string written to temp file: " + htmlFile);
  }
  client->navigationUrl = url;
  client->scratchDir = app->userDataDir;

  const bool direct = parsed.directNavigation && client->loginPage.empty() && client->httpPostFields.empty() &&
                      !client->enableOfflineMode;
  CefRefPtr<CefDictionaryValue> extra;
  if (direct) {
    client->directMode = true;
    extra = CefDictionaryValue::Create();
    extra->SetString("vtrxStartupScript", BuildDocumentStartScript(*client));
  }
  LogInfo(std::string("[main] CreateBrowser starting (") + (direct ? "direct" : "preload") + ")...");
  ApplyWebRtcPolicy(CefRequestContext::GetGlobalContext());

  CefWindowInfo windowInfo;
  windowInfo.SetAsWindowless(nullptr);
  windowInfo.runtime_style = CEF_RUNTIME_STYLE_ALLOY;
  CefBrowserSettings browserSettings;
  browserSettings.windowless_frame_rate = 30;
  browserSettings.javascript = client->enableJavascript ? STATE_ENABLED : STATE_DISABLED;
  if (parsed.outputFormat == "png") browserSettings.background_color = parsed.printBackground ? 0xFFFFFFFF : 0x00000000;
  // The request filter cannot see a worker's file URLs: the browser keeps them from its workers.
  if (!client->localFilesEnabled) browserSettings.file_access_from_file_urls = STATE_DISABLED;
  if (!client->localhostEnabled) browserSettings.loopback_from_workers = STATE_DISABLED;
  CefBrowserHost::CreateBrowser(windowInfo, client.get(), direct ? url : "about:blank", browserSettings, extra,
                                nullptr);
  LogInfo("[main] CreateBrowser returned (browser creation is async).");

  if (client->navigationTimeout > 0) {
    LogInfo("[main] Navigation timeout set to " + std::to_string(client->navigationTimeout) + "ms.");
    CefPostDelayedTask(TID_UI, base::BindOnce(&PdfClient::OnNavigationTimeout, client), client->navigationTimeout);
  }

  WatchStopSignal(client);
  CefRunMessageLoop();

  if (!client->finished.load())
    client->Fail("CEF message loop exited unexpectedly (browser process crash or fatal error).");
  const int64_t elapsedMs = (MonotonicNs() - g_log_context.startNs) / 1000000;
  const bool ok = client->succeeded.load();
  if (ok) {
    std::printf("[main] Conversion completed successfully. Elapsed: %lld ms.\n", static_cast<long long>(elapsedMs));
    std::fflush(stdout);
  } else {
    LogError("[main] Conversion failed. Elapsed: " + std::to_string(elapsedMs) + " ms.");
  }
  if (g_verbose.load()) {
    std::printf("\n");
    std::fflush(stdout);
  }

  CefShutdown();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string logFile = g_log_context.logFilePath;
  if (!logFile.empty() && !cefLogFile.empty() && logFile != cefLogFile) AppendFile(cefLogFile, logFile);
  cleanUp();
  if (const int sig = g_stop_signal) return 128 + sig;
  return ok ? 0 : 1;
}
