// The client of a browser and the handler interfaces it hands out. Every
// method has CEF's default behaviour unless a handler overrides it.
#pragma once

#include "include/cef_browser.h"
#include "include/cef_callback.h"
#include "include/cef_frame.h"
#include "include/cef_request.h"

class CefSSLInfo : public virtual CefBaseRefCounted {
 public:
  virtual int GetCertStatus() = 0;
};

// Answers an authentication challenge.
class CefAuthCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Continue(const CefString& username, const CefString& password) = 0;
  virtual void Cancel() = 0;
};

class CefResourceReadCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Continue(int bytes_read) = 0;
};

class CefResourceSkipCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Continue(int64_t bytes_skipped) = 0;
};

// Produces the response of a request itself, instead of the network.
class CefResourceHandler : public virtual CefBaseRefCounted {
 public:
  virtual bool Open(CefRefPtr<CefRequest> request, bool& handle_request, CefRefPtr<CefCallback> callback) {
    handle_request = false;
    return false;
  }
  virtual void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                                  CefString& redirectUrl) = 0;
  virtual bool Skip(int64_t bytes_to_skip, int64_t& bytes_skipped, CefRefPtr<CefResourceSkipCallback> callback) {
    bytes_skipped = -2;
    return false;
  }
  virtual bool Read(void* data_out, int bytes_to_read, int& bytes_read, CefRefPtr<CefResourceReadCallback> callback) {
    bytes_read = -2;
    return false;
  }
  virtual void Cancel() = 0;
};

// Decides about one request, on the IO thread.
class CefResourceRequestHandler : public virtual CefBaseRefCounted {
 public:
  virtual cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                  CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) {
    return RV_CONTINUE;
  }
  virtual CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                           CefRefPtr<CefRequest> request) {
    return nullptr;
  }
};

class CefRequestHandler : public virtual CefBaseRefCounted {
 public:
  using TerminationStatus = cef_termination_status_t;

  // UI thread. True cancels the navigation.
  virtual bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                              CefRefPtr<CefRequest> request, bool user_gesture, bool is_redirect) {
    return false;
  }
  // IO thread, for every request of the browser.
  virtual CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(
      CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request, bool is_navigation,
      bool is_download, const CefString& request_initiator, bool& disable_default_handling) {
    return nullptr;
  }
  // IO thread. True when the callback will be (or was) answered; false cancels the request.
  virtual bool GetAuthCredentials(CefRefPtr<CefBrowser> browser, const CefString& origin_url, bool isProxy,
                                  const CefString& host, int port, const CefString& realm, const CefString& scheme,
                                  CefRefPtr<CefAuthCallback> callback) {
    return false;
  }
  // UI thread. True when the callback will be (or was) answered; false cancels the request.
  virtual bool OnCertificateError(CefRefPtr<CefBrowser> browser, cef_errorcode_t cert_error,
                                  const CefString& request_url, CefRefPtr<CefSSLInfo> ssl_info,
                                  CefRefPtr<CefCallback> callback) {
    return false;
  }
  virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status, int error_code,
                                         const CefString& error_string) {}
};

class CefLifeSpanHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnAfterCreated(CefRefPtr<CefBrowser> browser) {}
  virtual bool DoClose(CefRefPtr<CefBrowser> browser) { return false; }
  virtual void OnBeforeClose(CefRefPtr<CefBrowser> browser) {}
};

enum cef_jsdialog_type_t { JSDIALOGTYPE_ALERT = 0, JSDIALOGTYPE_CONFIRM, JSDIALOGTYPE_PROMPT };

// Answers a JavaScript dialog: success is OK, user_input the text a prompt returns.
class CefJSDialogCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Continue(bool success, const CefString& user_input) = 0;
};

// A windowless browser shows no dialog: one that no handler answers is dismissed at once
// (an alert returns, confirm gives false, prompt null) and a beforeunload question
// lets the page go.
class CefJSDialogHandler : public virtual CefBaseRefCounted {
 public:
  using JSDialogType = cef_jsdialog_type_t;

  // UI thread. True when the callback will be (or was) answered; false, or
  // suppress_message set, dismisses the dialog.
  virtual bool OnJSDialog(CefRefPtr<CefBrowser> browser, const CefString& origin_url, JSDialogType dialog_type,
                          const CefString& message_text, const CefString& default_prompt_text,
                          CefRefPtr<CefJSDialogCallback> callback, bool& suppress_message) {
    return false;
  }
  // UI thread. True when the callback will be (or was) answered; false leaves the page.
  virtual bool OnBeforeUnloadDialog(CefRefPtr<CefBrowser> browser, const CefString& message_text, bool is_reload,
                                    CefRefPtr<CefJSDialogCallback> callback) {
    return false;
  }
};

class CefLoadHandler : public virtual CefBaseRefCounted {
 public:
  using ErrorCode = cef_errorcode_t;
  using TransitionType = cef_transition_type_t;

  virtual void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool isLoading, bool canGoBack,
                                    bool canGoForward) {}
  // A frame's new document has committed.
  virtual void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, TransitionType transition_type) {}
  // A frame's document has loaded; the HTTP status of its response, 0 without HTTP.
  virtual void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int httpStatusCode) {}
  virtual void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, ErrorCode errorCode,
                           const CefString& errorText, const CefString& failedUrl) {}
};

class CefDisplayHandler : public virtual CefBaseRefCounted {
 public:
  // True suppresses the default handling.
  virtual bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, cef_log_severity_t level, const CefString& message,
                                const CefString& source, int line) {
    return false;
  }
  // Not in CEF: console messages of the browser's page that were not delivered through
  // OnConsoleMessage. The layer keeps its memory bounded whatever a page logs: a message
  // of more than 4 MiB is not read, and while more than 4 MiB or 10000 messages wait
  // for the UI thread the further ones are dropped. Called on the UI thread, after the
  // messages delivered before the drops.
  virtual void OnConsoleMessagesDropped(CefRefPtr<CefBrowser> browser, int count) {}
};

class CefRenderHandler : public virtual CefBaseRefCounted {
 public:
  enum PaintElementType { PET_VIEW = 0, PET_POPUP };
  using RectList = std::vector<CefRect>;

  virtual void GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) = 0;
  virtual void OnPaint(CefRefPtr<CefBrowser> browser, PaintElementType type, const RectList& dirtyRects,
                       const void* buffer, int width, int height) {}
};

class CefClient : public virtual CefBaseRefCounted {
 public:
  virtual CefRefPtr<CefDisplayHandler> GetDisplayHandler() { return nullptr; }
  virtual CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() { return nullptr; }
  virtual CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() { return nullptr; }
  virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
  virtual CefRefPtr<CefRenderHandler> GetRenderHandler() { return nullptr; }
  virtual CefRefPtr<CefRequestHandler> GetRequestHandler() { return nullptr; }
};
