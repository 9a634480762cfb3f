// Browsers, their hosts and the settings they are created with.
#pragma once

#include <vector>

#include "include/cef_base.h"
#include "include/cef_frame.h"
#include "include/cef_registration.h"
#include "include/cef_request_context.h"
#include "include/cef_values.h"

class CefBrowserHost;
class CefClient;

class CefBrowser : public virtual CefBaseRefCounted {
 public:
  virtual bool IsValid() = 0;
  virtual CefRefPtr<CefBrowserHost> GetHost() = 0;
  virtual int GetIdentifier() = 0;
  virtual bool IsSame(CefRefPtr<CefBrowser> that) = 0;
  virtual bool IsLoading() = 0;
  virtual void Reload() = 0;
  virtual void StopLoad() = 0;
  virtual bool HasDocument() = 0;
  // Null until the first document of the main frame exists.
  virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
  virtual size_t GetFrameCount() = 0;
  virtual void GetFrameIdentifiers(std::vector<CefString>& identifiers) = 0;
  virtual CefRefPtr<CefFrame> GetFrameByIdentifier(const CefString& identifier) = 0;
};

struct CefWindowInfo {
  int windowless_rendering_enabled = 0;
  cef_runtime_style_t runtime_style = CEF_RUNTIME_STYLE_DEFAULT;
  void* parent_window = nullptr;

  void SetAsWindowless(void* parent) {
    windowless_rendering_enabled = 1;
    parent_window = parent;
  }
};

struct CefBrowserSettings {
  int windowless_frame_rate = 30;
  cef_state_t javascript = STATE_DEFAULT;
  cef_state_t javascript_access_clipboard = STATE_DEFAULT;
  cef_state_t local_storage = STATE_DEFAULT;
  cef_state_t webgl = STATE_DEFAULT;
  // Whether the browser's documents and workers may read file URLs other than their own
  // (the default follows the "allow-file-access-from-files" switch). Disabled, no worker
  // of the browser reads one: Chromium reads a worker's file URLs without pausing them for
  // the request handler.
  cef_state_t file_access_from_file_urls = STATE_DEFAULT;
  // Not in CEF: disabled, Chromium itself refuses loopback URLs to the browser's shared and
  // service workers. A worker's interception is set up while it waits to start, but
  // Chromium may hand it its loaders after it has started, so its first requests could
  // pass the request handler unseen.
  cef_state_t loopback_from_workers = STATE_DEFAULT;
  // 0xAARRGGBB. For a windowless browser an alpha of 0 paints transparently.
  cef_color_t background_color = 0;
};

enum cef_pdf_print_margin_type_t { PDF_PRINT_MARGIN_DEFAULT = 0, PDF_PRINT_MARGIN_NONE, PDF_PRINT_MARGIN_CUSTOM };

// Sizes in inches, as CEF takes them.
struct CefPdfPrintSettings {
  int landscape = 0;
  int print_background = 0;
  double scale = 0;  // 0 = 1.0
  double paper_width = 0;   // 0 = US Letter
  double paper_height = 0;
  int prefer_css_page_size = 0;
  cef_pdf_print_margin_type_t margin_type = PDF_PRINT_MARGIN_DEFAULT;
  double margin_top = 0;
  double margin_right = 0;
  double margin_bottom = 0;
  double margin_left = 0;
  CefString page_ranges;  // "1-5, 8, 11-13"; empty = all pages
  int display_header_footer = 0;
  CefString header_template;
  CefString footer_template;
  int generate_tagged_pdf = 0;
  int generate_document_outline = 0;
};

class CefPdfPrintCallback : public virtual CefBaseRefCounted {
 public:
  // ok is false when Chromium refused or the file could not be written; a file that the
  // print created is then removed, one that existed before is left (a device stays a device).
  virtual void OnPdfPrintFinished(const CefString& path, bool ok) = 0;
  // Not in CEF: why the print failed (Chromium's error, or the system's for the file),
  // called just before OnPdfPrintFinished(path, false).
  virtual void OnPdfPrintError(const CefString& reason) {}
};

// Sees the answers of DevTools method calls made through ExecuteDevToolsMethod.
class CefDevToolsMessageObserver : public virtual CefBaseRefCounted {
 public:
  virtual bool OnDevToolsMessage(CefRefPtr<CefBrowser> browser, const void* message, size_t message_size) {
    return false;
  }
  // result is the method's result object as JSON text when success is true,
  // else its error object.
  virtual void OnDevToolsMethodResult(CefRefPtr<CefBrowser> browser, int message_id, bool success,
                                      const void* result, size_t result_size) {}
  virtual void OnDevToolsEvent(CefRefPtr<CefBrowser> browser, const CefString& method, const void* params,
                               size_t params_size) {}
  virtual void OnDevToolsAgentAttached(CefRefPtr<CefBrowser> browser) {}
  virtual void OnDevToolsAgentDetached(CefRefPtr<CefBrowser> browser) {}
};

class CefBrowserHost : public virtual CefBaseRefCounted {
 public:
  // Creates a browser asynchronously; the client hears of it in OnAfterCreated.
  static bool CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client, const CefString& url,
                            const CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue> extra_info,
                            CefRefPtr<CefRequestContext> request_context);

  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  // Closes the browser; OnBeforeClose follows on the UI thread.
  virtual void CloseBrowser(bool force_close) = 0;
  virtual bool TryCloseBrowser() = 0;
  virtual CefRefPtr<CefClient> GetClient() = 0;
  virtual CefRefPtr<CefRequestContext> GetRequestContext() = 0;
  virtual bool IsWindowRenderingDisabled() = 0;
  // Asks the render handler for the view size again and applies it.
  virtual void WasResized() = 0;
  virtual void WasHidden(bool hidden) = 0;
  virtual void Invalidate(int type) {}
  virtual void PrintToPDF(const CefString& path, const CefPdfPrintSettings& settings,
                          CefRefPtr<CefPdfPrintCallback> callback) = 0;
  // Sends a DevTools method; 0 lets the layer pick the id. Returns the id, 0 on failure.
  // The answer reaches the observers of this browser later, on the UI thread.
  virtual int ExecuteDevToolsMethod(int message_id, const CefString& method,
                                    CefRefPtr<CefDictionaryValue> params) = 0;
  virtual bool SendDevToolsMessage(const void* message, size_t message_size) = 0;
  virtual CefRefPtr<CefRegistration> AddDevToolsMessageObserver(CefRefPtr<CefDevToolsMessageObserver> observer) = 0;
};
