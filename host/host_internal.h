// The inside of the in-process host: engine state, requests, the queue, the
// per-slot request contexts and the warm-up browser.
#pragma once

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/pdf_client.h"
#include "common/http_cache_mode.h"
#include "common/logging.h"
#include "host/vantorix_host.h"
#include "include/cef_request_context.h"

namespace vtrx_host {

// ---- Engine states and error texts (exports.cc, engine.cc).
enum EngineState : int { kNotInitialised = 0, kStarting = 1, kReady = 2, kFailed = 3, kStopped = 4 };
enum ConversionStatus : int { kOk = 0, kFailedStatus = 1, kCancelled = 2 };

extern const char kShuttingDown[];
extern const char kNotInitialisedText[];
extern const char kShutDownText[];
extern const char kEngineFailedText[];
extern const char kInvalidArgumentsText[];
extern const char kCancelledText[];
extern const char kTimedOutText[];
extern const char kConvertOnEngineThread[];
extern const char kChromiumExitedText[];
extern const char kChromiumRestartingText[];

extern std::atomic<int> g_engine_state;
extern std::mutex g_init_mutex;
extern std::condition_variable g_init_cv;
extern std::string g_last_error;  // under g_init_mutex
#ifdef VTRX_HOST_TEST_HOOKS
// The tests' build only (null unless a test sets it): runs on the first vtrx_engine_init
// caller's thread when its wait for the start has ended, before it decides its result.
extern std::atomic<void (*)()> g_init_woken_hook;
#endif

// The calling thread's last error (exported functions' per-thread text).
std::string& LastError();

// ---- Engine (engine.cc).
extern std::string g_engine_dir;
extern std::string g_engine_exe;
extern std::string g_data_dir;
extern std::string g_own_dir;  // the library's own folder in TMPDIR (vtrx_host_*)
extern std::string g_cef_log_file;
extern bool g_init_verbose;
extern int g_max_concurrent;
extern bool g_webgl_enabled;
extern std::vector<std::string> g_http_cache_list;

int EngineInit(const char* engine_dir, const char* data_dir, int verbose, int webgl_enabled, int max_concurrent);
void EngineShutdown();
// Why the engine failed, the same for every thread; "" while it has not.
std::string EngineFailure();
// Why a request is not taken: why the engine failed, or that it was shut down, when
// it did; else otherwise.
std::string RefusalText(const char* otherwise);
void RechainSigchld();
// engine_dir as the engine uses it: lexically normalised, trailing '/' removed.
std::string NormaliseEngineDir(const std::string& dir);
// Splits a VTRX_HOST_SWITCHES value at spaces, dropping empty tokens.
std::vector<std::string> SplitSwitches(const std::string& value);
// VTRX_HOST_CEF_LOG_SEVERITY to CEF's severity.
int CefLogSeverityFromName(const char* value);
// The value of VTRX_HOST_HTTP_CACHE split at ',' (entries kept verbatim, empty ones dropped).
std::vector<std::string> SplitHttpCacheList(const char* value);

// ---- Requests (request.cc).
struct Request {
  int64_t id = 0;
  CefRefPtr<PdfClient> client;
  std::shared_ptr<LogContext> log;
  std::string url;
  std::string outputFormat;
  bool printBackground = true;
  int32_t slot = -1;
  int32_t timeoutMs = 0;
  std::atomic<bool> finished{false};
  std::atomic<bool> cancelled{false};
  std::atomic<bool> chromiumExited{false};  // Chromium exited while it ran
  vtrx_completion_callback callback = nullptr;
  void* userData = nullptr;
  // The file the HTML string was written to, "" for none; the host made it, so it
  // goes when the request ends (before its completion) or, at the latest, with the
  // request.
  std::string htmlFile;

  Request() = default;
  ~Request();
  void RemoveHtmlFile();
};

// The host's deadline of a request: navigation + print timeouts (defaults when not
// positive) + 60 s, bounded to the int range.
int32_t RequestTimeoutMs(int navigationTimeout, int printTimeout);

int PrepareRequest(int64_t id, const char* data_dir, const char* input_setting, const char* output_file,
                   const char* output_setting, const char* log_file, std::shared_ptr<Request>* out);

// Sets t_log_override for a scope and puts the previous value back.
class ScopedLogOverride {
 public:
  explicit ScopedLogOverride(LogContext* context) : saved_(t_log_override) { t_log_override = context; }
  ~ScopedLogOverride() { t_log_override = saved_; }
  ScopedLogOverride(const ScopedLogOverride&) = delete;
  ScopedLogOverride& operator=(const ScopedLogOverride&) = delete;

 private:
  LogContext* saved_;
};

// ---- Queue (queue.cc).
enum class EnqueueResult { kQueued, kDuplicateId, kShuttingDown };

extern std::mutex g_queue_mutex;
extern std::condition_variable g_slot_cv;
extern std::deque<std::shared_ptr<Request>> g_pending;
extern std::map<int64_t, std::shared_ptr<Request>> g_in_flight;
extern std::vector<uint8_t> g_slot_busy;
extern int g_active;
extern bool g_shutting_down;

// vtrx_convert's own ids: -1, -2, ...
int64_t NextInternalId();
EnqueueResult Enqueue(std::shared_ptr<Request> request, bool rejectDuplicateId);
void StartPending();
void FinishRequest(const std::shared_ptr<Request>& request, int status, const std::string& message);
int CancelRequest(int64_t id);
// Runs one request to its end and returns its status; the message goes to *message.
int ConvertBlocking(std::shared_ptr<Request> request, std::string* message, bool* refused);
// Shutdown: takes the queued requests out (and refuses new ones).
std::deque<std::shared_ptr<Request>> TakePendingForShutdown();
// Whether the queue refuses requests for good (a shutdown, or Chromium lost).
bool ShutdownBegun();
// Every request still in flight (engine stopping).
std::vector<std::shared_ptr<Request>> InFlightRequests();
// Drops a finished request's hooks (engine thread), breaking the client ↔ request cycle.
void ReleaseClientHooks(const std::shared_ptr<Request>& request);
// Chromium exited (engine thread): the conversions under way are marked, so that their
// failure says why.
void MarkRunningRequestsChromiumExited();

// ---- Per-slot request contexts and clearing (cache_slots.cc); engine thread.
int& SlotCacheKind(int slot);
void ResetSlot(int slot);
CefRefPtr<CefRequestContext> GetSlotContext(int slot);
void ClearStorageThenClose(CefRefPtr<PdfClient> client, int slot);
// Releases every slot context (engine thread, before Chromium stops).
void ReleaseSlotContexts();

// ---- Warm-up browser (warmup.cc).
extern int g_warmup_ms;
extern std::atomic<bool> g_warmup_alive;
void CreateWarmupBrowser();
void CloseWarmupBrowser();

}  // namespace vtrx_host
