// PdfApp: the CEF application object of every process. It writes the
// Chromium switches of each process's command line and, on the page side,
// evaluates a browser's document-start script at the start of each new script
// context.
#pragma once

#include <map>
#include <string>

#include "include/cef_app.h"
#include "include/cef_request_context.h"

class PdfApp : public CefApp, public CefBrowserProcessHandler, public CefRenderProcessHandler {
 public:
  PdfApp() = default;

  // CefApp. An empty process type is the browser process.
  void OnBeforeCommandLineProcessing(const CefString& process_type, CefRefPtr<CefCommandLine> command_line) override;
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

  // CefRenderProcessHandler. The script travels in the extra info under "vtrxStartupScript".
  void OnBrowserCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDictionaryValue> extra_info) override;
  void OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) override;
  void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override;

  // Set by the drivers before the browser process starts; subprocesses keep the defaults.
  std::string proxyServer;
  std::string userDataDir;
  bool allowInsecureContent = false;
  bool allowFileAccessFromFiles = false;
  bool webGlEnabled = true;
  bool inProcessGpu = true;
  bool singleRendererProcess = true;
  bool disableSpareRenderer = false;
  bool noZygote = true;
  bool disableDevShmUsage = true;
  bool earlyStartup = false;
  // Browser identifier → document-start script (page side only).
  std::map<int, std::string> startupScripts;

  IMPLEMENT_REFCOUNTING(PdfApp);
};

// Keeps WebRTC from revealing local addresses: sets "webrtc.ip_handling_policy"
// to "disable_non_proxied_udp" on the context. Null does nothing. UI thread.
void ApplyWebRtcPolicy(CefRefPtr<CefRequestContext> context);
