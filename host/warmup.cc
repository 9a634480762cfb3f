// The warm-up browser: one throw-away page opened right after Chromium started,
// closed after VTRX_HOST_WARMUP_MS or at shutdown. Engine thread only, except the
// alive flag that shutdown reads.
#include "host/host_internal.h"
#include "include/cef_app.h"
#include "include/cef_task.h"

namespace vtrx_host {

int g_warmup_ms = 0;
std::atomic<bool> g_warmup_alive{false};

namespace {

const char kWarmupPage[] = "data:text/html,<html><head><title>warm-up</title></head><body></body></html>";

CefRefPtr<CefBrowser> g_warmup_browser;
bool g_warmup_close_requested = false;

class WarmupClient : public CefClient, public CefLifeSpanHandler {
 public:
  WarmupClient() : renderHandler_(new PdfRenderHandler(1024, 768)) {}

  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return renderHandler_; }

  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override {
    g_warmup_browser = browser;
    g_warmup_alive = true;
    if (g_warmup_close_requested) browser->GetHost()->CloseBrowser(true);
  }
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override {
    g_warmup_browser = nullptr;
    g_warmup_alive = false;
  }

 private:
  CefRefPtr<PdfRenderHandler> renderHandler_;
  IMPLEMENT_REFCOUNTING(WarmupClient);
};

}  // namespace

void CreateWarmupBrowser() {
  CefWindowInfo windowInfo;
  windowInfo.SetAsWindowless(nullptr);
  windowInfo.runtime_style = CEF_RUNTIME_STYLE_ALLOY;
  CefBrowserSettings settings;
  settings.windowless_frame_rate = 30;
  // A context of its own: nothing of the warm-up page reaches a request's slot.
  CefRefPtr<CefRequestContext> context = CefRequestContext::CreateContext(CefRequestContextSettings(), nullptr);
  g_warmup_alive = true;
  CefRefPtr<WarmupClient> client = new WarmupClient();
  if (CefBrowserHost::CreateBrowser(windowInfo, client.get(), kWarmupPage, settings, nullptr, context))
    CefPostDelayedTask(TID_UI, base::BindOnce(&CloseWarmupBrowser), g_warmup_ms);
  else
    g_warmup_alive = false;
}

void CloseWarmupBrowser() {
  g_warmup_close_requested = true;
  if (g_warmup_browser) g_warmup_browser->GetHost()->CloseBrowser(true);
}

}  // namespace vtrx_host
