// The request queue: a first-in first-out queue, numbered slots up to the
// concurrency limit, the start of a request on the engine thread, its deadline,
// cancellation, and the one finishing step every request goes through.
#include <climits>

#include "client/document_start_script.h"
#include "client/request_filter.h"
#include "host/host_internal.h"
#include "include/cef_app.h"
#include "include/cef_task.h"

namespace vtrx_host {

// Runs conversion requests through a queue under a concurrency limit, and gives every request one
// shared finishing step. Enqueue registers a request by id in g_in_flight and appends it to
// g_pending. StartPending gives the oldest waiting request the lowest free slot and posts
// StartRequest to the UI thread. StartRequest sets the client's hooks, creates the browser and
// posts the deadline. Every ending, whether success, failure, timeout or cancellation, passes
// through FinishRequest, which frees the slot and starts the next request. ConvertBlocking waits
// on that same path through a condition variable.
std::mutex g_queue_mutex;
std::condition_variable g_slot_cv;
std::deque<std::shared_ptr<Request>> g_pending;
std::map<int64_t, std::shared_ptr<Request>> g_in_flight;
// Indexed by slot number; it grows by one only when every slot is busy and never shrinks, so the
// lowest free slot is reused first: with [1,0,1] the next request takes slot 1.
std::vector<uint8_t> g_slot_busy;
int g_active = 0;
bool g_shutting_down = false;

namespace {

// fetch_sub returns the old value, so ids run -1, -2, and so on, staying below the non-negative
// ids that callers pass.
std::atomic<int64_t> g_next_internal_id{-1};

// The rendezvous of one vtrx_convert call and its completion.
struct BlockingWait {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  int status = 1;
  std::string message;
};

void OnBlockingComplete(int64_t id, int status, const char* message, void* user_data) {
  // ConvertBlocking allocates the holder and it is deleted here, so this must run at most once;
  // FinishRequest's finished flag ensures that. The local copy keeps the wait alive until the
  // notify.
  auto* holder = static_cast<std::shared_ptr<BlockingWait>*>(user_data);
  std::shared_ptr<BlockingWait> wait = *holder;
  delete holder;
  {
    std::lock_guard<std::mutex> lock(wait->mutex);
    wait->status = status;
    wait->message = message ? message : "";
    wait->done = true;
  }
  wait->cv.notify_all();
}

void PostUi(std::function<void()> task, int64_t delayMs = 0) {
  if (delayMs > 0)
    CefPostDelayedTask(TID_UI, std::move(task), delayMs);
  else
    CefPostTask(TID_UI, std::move(task));
}

// Lets go of a client: its browser is force-closed, and a conversion that ends
// later (its own watchdog, say) finds hooks that do nothing.
void CloseClientBrowser(CefRefPtr<PdfClient> client) {
  if (client->browser) client->browser->GetHost()->CloseBrowser(true);
  client->onClosed = nullptr;
  client->onFinished = [] {};
}

// The deadline and the close hooks can both arrive, and only the first one acts. This also keeps a
// finished request's slot from being reset.
void OnConversionDone(bool timedOut, std::shared_ptr<Request> request) {
  if (request->finished.load()) return;
  CefRefPtr<PdfClient> client = request->client;
  if (timedOut) {
    {
      ScopedLogOverride logScope(request->log.get());
      LogError("[host] Conversion did not complete within " + std::to_string(request->timeoutMs) + " ms.");
    }
    ResetSlot(request->slot);  // an abandoned conversion's context is not reused
  }
  // CloseClientBrowser clears onClosed first, so the close it forces does not come back here a
  // second time.
  PostUi([client] { CloseClientBrowser(client); });
  // Timeout wins over everything else. A cancel that arrives after the client succeeded still
  // reports OK, and a plain failure carries the Chromium-exit text only when
  // MarkRunningRequestsChromiumExited flagged it.
  if (timedOut)
    FinishRequest(request, kFailedStatus, kTimedOutText);
  else if (request->cancelled.load() && !client->succeeded.load())
    FinishRequest(request, kCancelled, kCancelledText);
  else if (!client->succeeded.load())
    FinishRequest(request, kFailedStatus, request->chromiumExited.load() ? kChromiumExitedText : "");
  else
    FinishRequest(request, kOk, "");
}

void LogCacheDecision(const std::shared_ptr<Request>& request) {
  ScopedLogOverride logScope(request->log.get());
  PdfClient& client = *request->client;
  const int slot = request->slot;
  const HttpCacheMode eff = EffectiveCacheMode(client);
  const HttpCacheMode kind = static_cast<HttpCacheMode>(SlotCacheKind(slot));
  if (eff != client.httpCache)
    LogInfo(std::string("[host] HTTP cache ") + HttpCacheModeName(client.httpCache) +
            " requested; the conversion carries credentials, cookies, headers, POST fields or a login page, so it "
            "runs as clear.");
  // The slot is reset only when it holds a non-clear cache of another kind. When kind is clear and
  // eff is not, the next branch logs "cold"; when eff equals kind, it logs "warm".
  if (kind != HttpCacheMode::kClear && kind != eff) {
    ResetSlot(slot);
    LogInfo(std::string("[host] HTTP cache ") + HttpCacheModeName(eff) + ": slot " + std::to_string(slot) +
            " held a " + HttpCacheModeName(kind) + " cache - fresh context.");
  } else if (eff != HttpCacheMode::kClear) {
    LogInfo(std::string("[host] HTTP cache ") + HttpCacheModeName(eff) + ": slot " + std::to_string(slot) +
            (eff == kind ? " warm." : " cold."));
  }
}

void StartRequest(std::shared_ptr<Request> request) {
  CefRefPtr<PdfClient> client = request->client;
  const int slot = request->slot;
  // With no browser there is nothing to clear or close, so the conversion is done at once.
  client->onFinished = [client, request, slot] {
    if (client->browser)
      PostUi([client, slot] { ClearStorageThenClose(client, slot); });
    else
      PostUi([request] { OnConversionDone(false, request); });
  };
  client->onClosed = [request] { PostUi([request] { OnConversionDone(false, request); }); };
  // Both hooks are already set at this point, so Cancel can end the request through them.
  if (request->cancelled.load()) {
    client->Cancel();  // ends the conversion before any browser exists
    return;
  }
  LogCacheDecision(request);

  {
    ScopedLogOverride logScope(client->logContext.get());
    CefBrowserSettings settings;
    settings.windowless_frame_rate = 30;
    settings.javascript = client->enableJavascript ? STATE_ENABLED : STATE_DISABLED;
    // The colour is ARGB: opaque white when the background is printed, fully transparent
    // otherwise.
    if (request->outputFormat == "png") settings.background_color = request->printBackground ? 0xFFFFFFFF : 0x00000000;
    // The request filter cannot see a worker's file URLs: the browser keeps them from its workers.
    if (!client->localFilesEnabled) settings.file_access_from_file_urls = STATE_DISABLED;
    if (!client->localhostEnabled) settings.loopback_from_workers = STATE_DISABLED;
    CefWindowInfo windowInfo;
    windowInfo.SetAsWindowless(nullptr);
    windowInfo.runtime_style = CEF_RUNTIME_STYLE_ALLOY;

    client->navigationUrl = request->url;
    client->scratchDir = g_own_dir;
    // A login page, POST fields or offline mode force preload: the browser opens about:blank and
    // navigates later. Otherwise it loads the URL directly, and the start script goes to the
    // renderer in the extra dictionary.
    const bool direct = client->loginPage.empty() && client->httpPostFields.empty() && !client->enableOfflineMode;
    CefRefPtr<CefDictionaryValue> extra;
    if (direct) {
      client->directMode = true;
      extra = CefDictionaryValue::Create();
      extra->SetString("vtrxStartupScript", BuildDocumentStartScript(*client));
    }
    LogInfo(std::string("[host] CreateBrowser starting (") + (direct ? "direct" : "preload") + ")...");
    CefBrowserHost::CreateBrowser(windowInfo, client.get(), direct ? request->url : "about:blank", settings, extra,
                                  GetSlotContext(slot));
    if (client->navigationTimeout > 0) {
      LogInfo("[host] Navigation timeout set to " + std::to_string(client->navigationTimeout) + "ms.");
      // This is separate from the whole-request deadline below, which also covers printing.
      CefPostDelayedTask(TID_UI, base::BindOnce(&PdfClient::OnNavigationTimeout, client), client->navigationTimeout);
    }
  }
  // The deadline does not keep a finished request alive.
  std::weak_ptr<Request> weak = request;
  // If another owner still holds a finished request, OnConversionDone returns on its finished
  // flag.
  PostUi(
      [weak] {
        if (std::shared_ptr<Request> r = weak.lock()) OnConversionDone(true, r);
      },
      request->timeoutMs);
}

void CancelOnUiThread(std::shared_ptr<Request> request) {
  // A cancel posted just before the request finished finds nothing to do.
  if (request->finished.load()) return;
  ScopedLogOverride logScope(request->log.get());
  LogInfo("[host] Cancellation requested.");
  request->client->Cancel();
}

}  // namespace

int64_t NextInternalId() { return g_next_internal_id.fetch_sub(1); }

EnqueueResult Enqueue(std::shared_ptr<Request> request, bool rejectDuplicateId) {
  {
    std::lock_guard<std::mutex> lock(g_queue_mutex);
    // The duplicate check comes before the shutdown check, so a caller's clashing id is reported
    // as a duplicate even during shutdown.
    if (rejectDuplicateId && g_in_flight.count(request->id)) return EnqueueResult::kDuplicateId;
    if (g_shutting_down) return EnqueueResult::kShuttingDown;
    // An internal id that a caller took as well (against the contract) is not overwritten.
    while (!rejectDuplicateId && g_in_flight.count(request->id)) request->id = NextInternalId();
    g_in_flight[request->id] = request;
    g_pending.push_back(request);
  }
  // Called outside the lock, because StartPending takes it itself.
  StartPending();
  return EnqueueResult::kQueued;
}

void StartPending() {
  std::vector<std::shared_ptr<Request>> starting;
  {
    std::lock_guard<std::mutex> lock(g_queue_mutex);
    // A limit of 0 or less means no limit.
    const int limit = g_max_concurrent >= 1 ? g_max_concurrent : INT_MAX;
    if (g_shutting_down) return;
    while (!g_pending.empty() && g_active < limit) {
      std::shared_ptr<Request> r = g_pending.front();
      g_pending.pop_front();
      size_t slot = 0;
      while (slot < g_slot_busy.size() && g_slot_busy[slot]) ++slot;
      if (slot == g_slot_busy.size()) g_slot_busy.push_back(0);
      g_slot_busy[slot] = 1;
      ++g_active;
      r->slot = static_cast<int32_t>(slot);
      starting.push_back(std::move(r));
    }
  }
  // Posted after the lock is released, so StartRequest never runs while the queue is held.
  for (std::shared_ptr<Request>& r : starting) PostUi([r] { StartRequest(r); });
}

void FinishRequest(const std::shared_ptr<Request>& request, int status, const std::string& message) {
  // Only the first caller passes; later endings of the same request return here.
  if (request->finished.exchange(true)) return;
  ScopedLogOverride logScope(request->log.get());
  {
    std::lock_guard<std::mutex> lock(g_queue_mutex);
    auto it = g_in_flight.find(request->id);
    // The request is erased only if the id still maps to this very request, so another entry under
    // the same id is left untouched.
    if (it != g_in_flight.end() && it->second == request) g_in_flight.erase(it);
    // A request cancelled while still queued has slot -1 and never raised g_active, so nothing is
    // freed for it.
    if (request->slot >= 0 && static_cast<size_t>(request->slot) < g_slot_busy.size()) {
      g_slot_busy[request->slot] = 0;
      --g_active;
    }
  }
  g_slot_cv.notify_all();
  RechainSigchld();
  // Nanoseconds to milliseconds: 2,500,000,000 ns becomes 2500 ms.
  const int64_t elapsedMs = (MonotonicNs() - request->log->startNs) / 1000000;
  const char* outcome = status == kOk ? "completed successfully" : status == kCancelled ? "cancelled" : "failed";
  LogInfo(std::string("[host] Conversion ") + outcome + ". Elapsed: " + std::to_string(elapsedMs) + " ms.");
  request->RemoveHtmlFile();
  // The callback runs on whichever thread finished the request: the UI thread, or the thread that
  // cancelled it while it was queued.
  if (request->callback) request->callback(request->id, status, message.c_str(), request->userData);
  StartPending();
}

int CancelRequest(int64_t id) {
  std::shared_ptr<Request> r;
  bool waiting = false;
  {
    std::lock_guard<std::mutex> lock(g_queue_mutex);
    auto it = g_in_flight.find(id);
    if (it == g_in_flight.end()) return -1;
    r = it->second;
    r->cancelled = true;
    // A slot of -1 means the request is still queued. It is removed from g_pending under the same
    // lock, so StartPending cannot start it as well.
    waiting = r->slot == -1;
    if (waiting) {
      for (auto p = g_pending.begin(); p != g_pending.end(); ++p) {
        if (*p == r) {
          g_pending.erase(p);
          break;
        }
      }
    }
  }
  if (waiting)
    FinishRequest(r, kCancelled, kCancelledText);
  else
    PostUi([r] { CancelOnUiThread(r); });
  return 0;
}

int ConvertBlocking(std::shared_ptr<Request> request, std::string* message, bool* refused) {
  auto wait = std::make_shared<BlockingWait>();
  request->callback = &OnBlockingComplete;
  auto* holder = new std::shared_ptr<BlockingWait>(wait);
  request->userData = holder;
  // Passing false means the id is never rejected, only renumbered. A shutdown refusal means no
  // callback will delete the holder, so it is deleted here.
  if (Enqueue(std::move(request), false) == EnqueueResult::kShuttingDown) {
    delete holder;
    *refused = true;
    return 1;
  }
  std::unique_lock<std::mutex> lock(wait->mutex);
  // The predicate also covers a completion that came before the wait began.
  wait->cv.wait(lock, [&] { return wait->done; });
  *message = wait->message;
  return wait->status;
}

std::deque<std::shared_ptr<Request>> TakePendingForShutdown() {
  std::deque<std::shared_ptr<Request>> taken;
  std::lock_guard<std::mutex> lock(g_queue_mutex);
  // The flag is set under the same lock as the take, so Enqueue refuses and StartPending starts
  // nothing once the queue is emptied.
  g_shutting_down = true;
  taken.swap(g_pending);
  return taken;
}

bool ShutdownBegun() {
  std::lock_guard<std::mutex> lock(g_queue_mutex);
  return g_shutting_down;
}

std::vector<std::shared_ptr<Request>> InFlightRequests() {
  std::vector<std::shared_ptr<Request>> out;
  std::lock_guard<std::mutex> lock(g_queue_mutex);
  // The map is copied under the lock, so callers can go through the copy without holding it.
  for (auto& [id, r] : g_in_flight) out.push_back(r);
  return out;
}

void MarkRunningRequestsChromiumExited() {
  std::lock_guard<std::mutex> lock(g_queue_mutex);
  for (auto& [id, r] : g_in_flight)
    if (r->slot >= 0 && !r->client->finished.load()) r->chromiumExited = true;
}

void ReleaseClientHooks(const std::shared_ptr<Request>& request) {
  request->client->onClosed = nullptr;
  request->client->onFinished = [] {};
}

}  // namespace vtrx_host
