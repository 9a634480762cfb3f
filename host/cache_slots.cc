// Per-slot request contexts and what is cleared after every request: HTTP
// credentials, cookies, per-origin storage and, in mode clear, the HTTP cache.
#include "client/devtools.h"
#include "client/request_filter.h"
#include "common/pdf_app.h"
#include "host/host_internal.h"
#include "include/cef_task.h"

namespace vtrx_host {

namespace {

// Engine thread only.
std::vector<CefRefPtr<CefRequestContext>> g_slot_contexts;
std::vector<int> g_slot_kinds;
// Far above the ids of the conversions' own DevTools calls, which start at 100 per client.
std::atomic<int> g_next_devtools_id{1000000};

constexpr int kClearStepTimeoutMs = 2000;

class FnCompletionCallback : public CefCompletionCallback {
 public:
  explicit FnCompletionCallback(std::function<void()> fn) : fn_(std::move(fn)) {}
  void OnComplete() override {
    if (fn_) fn_();
  }

 private:
  std::function<void()> fn_;
  IMPLEMENT_REFCOUNTING(FnCompletionCallback);
};

using RegistrationHolder = std::shared_ptr<CefRefPtr<CefRegistration>>;

// The context the client's browser runs in: the slot's, unless the slot was reset
// (deadline) and already serves the next request, which must not be cleared under it.
CefRefPtr<CefRequestContext> BrowserContext(CefRefPtr<PdfClient> client, int slot) {
  CefRefPtr<CefRequestContext> context = client->browser->GetHost()->GetRequestContext();
  return context ? context : GetSlotContext(slot);
}

bool IsSlotContext(CefRefPtr<CefRequestContext> context, int slot) {
  return slot >= 0 && static_cast<size_t>(slot) < g_slot_contexts.size() && g_slot_contexts[slot] &&
         g_slot_contexts[slot]->IsSame(context);
}

CefRefPtr<CefDictionaryValue> ClearStorageParams() {
  CefRefPtr<CefDictionaryValue> params = CefDictionaryValue::Create();
  params->SetString("origin", "*");
  params->SetString("storageTypes", "all");
  return params;
}

void CloseIfOpen(CefRefPtr<PdfClient> client) {
  if (client->browser) client->browser->GetHost()->CloseBrowser(true);
}

void ClearRestThenClose(CefRefPtr<PdfClient> client, int slot) {
  ScopedLogOverride logScope(client->logContext.get());
  if (!client->browser) return;
  CefRefPtr<CefBrowserHost> host = client->browser->GetHost();
  CefRefPtr<CefRequestContext> context = BrowserContext(client, slot);
  if (CefRefPtr<CefCookieManager> cookies = context->GetCookieManager(nullptr))
    cookies->DeleteCookies("", "", nullptr);

  const int id1 = g_next_devtools_id.fetch_add(1);
  const int id2 = g_next_devtools_id.fetch_add(1);
  RegistrationHolder h1 = std::make_shared<CefRefPtr<CefRegistration>>();
  RegistrationHolder h2 = std::make_shared<CefRefPtr<CefRegistration>>();

  auto storageCleared = [client, h1, h2](bool success, const std::string&) {
    ScopedLogOverride scope(client->logContext.get());
    if (!success) LogError("[host] Storage.clearDataForOrigin failed; closing anyway.");
    *h1 = nullptr;
    *h2 = nullptr;
    CloseIfOpen(client);
  };
  auto cacheCleared = [client, id2](bool success, const std::string&) {
    ScopedLogOverride scope(client->logContext.get());
    if (!success) LogError("[host] Network.clearBrowserCache failed; clearing storage anyway.");
    if (client->browser)
      client->browser->GetHost()->ExecuteDevToolsMethod(id2, "Storage.clearDataForOrigin", ClearStorageParams());
  };
  *h2 = host->AddDevToolsMessageObserver(new PdfDevToolsObserver(id2, storageCleared));
  *h1 = host->AddDevToolsMessageObserver(new PdfDevToolsObserver(id1, cacheCleared));

  const HttpCacheMode eff = EffectiveCacheMode(*client);
  if (eff != HttpCacheMode::kClear) {
    // The slot keeps its HTTP cache, and remembers which mode filled it.
    if (IsSlotContext(context, slot)) SlotCacheKind(slot) = static_cast<int>(eff);
    host->ExecuteDevToolsMethod(id2, "Storage.clearDataForOrigin", ClearStorageParams());
  } else {
    host->ExecuteDevToolsMethod(id1, "Network.clearBrowserCache", nullptr);
  }

  // Methods that never answer: the browser closes anyway.
  CefPostDelayedTask(
      TID_UI,
      base::BindOnce([client, h1, h2] {
        *h1 = nullptr;
        *h2 = nullptr;
        CloseIfOpen(client);
      }),
      kClearStepTimeoutMs);
}

}  // namespace

int& SlotCacheKind(int slot) {
  if (g_slot_kinds.size() < static_cast<size_t>(slot) + 1) g_slot_kinds.resize(static_cast<size_t>(slot) + 1, 0);
  return g_slot_kinds[slot];
}

void ResetSlot(int slot) {
  if (slot < 0) return;
  if (static_cast<size_t>(slot) < g_slot_contexts.size()) g_slot_contexts[slot] = nullptr;
  SlotCacheKind(slot) = static_cast<int>(HttpCacheMode::kClear);
}

CefRefPtr<CefRequestContext> GetSlotContext(int slot) {
  if (slot < 0) return nullptr;
  if (g_slot_contexts.size() < static_cast<size_t>(slot) + 1) g_slot_contexts.resize(static_cast<size_t>(slot) + 1);
  if (g_slot_contexts[slot]) return g_slot_contexts[slot];
  // Default settings: no cache path, so the context lives in memory and shares nothing.
  CefRefPtr<CefRequestContext> context = CefRequestContext::CreateContext(CefRequestContextSettings(), nullptr);
  ApplyWebRtcPolicy(context);
  g_slot_contexts[slot] = context;
  return context;
}

void ClearStorageThenClose(CefRefPtr<PdfClient> client, int slot) {
  if (!client->browser) return;  // closed already: the closed hook ends the request
  auto once = std::make_shared<std::atomic<bool>>(false);
  auto next = [client, slot, once] {
    if (once->exchange(true)) return;
    CefPostTask(TID_UI, base::BindOnce(&ClearRestThenClose, client, slot));
  };
  BrowserContext(client, slot)->ClearHttpAuthCredentials(new FnCompletionCallback(next));
  CefPostDelayedTask(TID_UI, base::BindOnce(next), kClearStepTimeoutMs);
}

void ReleaseSlotContexts() {
  g_slot_contexts.clear();
  g_slot_kinds.clear();
}

}  // namespace vtrx_host
