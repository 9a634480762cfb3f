// Request contexts: the storage, cookie and cache partition a browser runs in.
#pragma once

#include "include/cef_base.h"
#include "include/cef_callback.h"
#include "include/cef_values.h"

// Given to DeleteCookies; it reports how many cookies were removed.
class CefDeleteCookiesCallback : public virtual CefBaseRefCounted {
 public:
  virtual void OnComplete(int num_deleted) = 0;
};

// Obtained per context through CefRequestContext::GetCookieManager, so its deletions and flushes
// apply to that context's cookies.
class CefCookieManager : public virtual CefBaseRefCounted {
 public:
  // Deletes the context's cookies (an empty url and name: all of them).
  virtual bool DeleteCookies(const CefString& url, const CefString& cookie_name,
                             CefRefPtr<CefDeleteCookiesCallback> callback) = 0;
  virtual bool FlushStore(CefRefPtr<CefCompletionCallback> callback) = 0;
};

// Passed to CreateContext; strings start empty and persist_session_cookies starts at 0.
struct CefRequestContextSettings {
  CefString cache_path;
  int persist_session_cookies = 0;
  CefString accept_language_list;
};

// Declares no methods of its own; it is the handler argument of CreateContext.
class CefRequestContextHandler : public virtual CefBaseRefCounted {};

// A browser takes one through CreateBrowser's request_context argument, and
// CefBrowserHost::GetRequestContext returns it again.
class CefRequestContext : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefRequestContext> GetGlobalContext();
  // A new context with its own cookies, storage and HTTP cache.
  static CefRefPtr<CefRequestContext> CreateContext(const CefRequestContextSettings& settings,
                                                    CefRefPtr<CefRequestContextHandler> handler);

  virtual bool IsSame(CefRefPtr<CefRequestContext> other) = 0;
  virtual bool IsGlobal() = 0;
  virtual CefRefPtr<CefCookieManager> GetCookieManager(CefRefPtr<CefCompletionCallback> callback) = 0;
  virtual bool HasPreference(const CefString& name) = 0;
  virtual CefRefPtr<CefValue> GetPreference(const CefString& name) = 0;
  virtual bool CanSetPreference(const CefString& name) = 0;
  // Returns false on failure and writes the reason into error; CanSetPreference can be asked
  // before the call.
  virtual bool SetPreference(const CefString& name, CefRefPtr<CefValue> value, CefString& error) = 0;
  // Runs asynchronously; the callback signals that the clearing has finished, and the two methods
  // below report the same way.
  virtual void ClearCertificateExceptions(CefRefPtr<CefCompletionCallback> callback) = 0;
  virtual void ClearHttpAuthCredentials(CefRefPtr<CefCompletionCallback> callback) = 0;
  virtual void CloseAllConnections(CefRefPtr<CefCompletionCallback> callback) = 0;
};
