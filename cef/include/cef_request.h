// A network request as the request handlers see it, and a response they build.
#pragma once

#include <map>

#include "include/cef_base.h"

// The request object that OnBeforeBrowse, GetResourceRequestHandler, OnBeforeResourceLoad and
// GetResourceHandler receive, so the same interface serves both navigations on the UI thread and
// resource loads on the IO thread.
class CefRequest : public virtual CefBaseRefCounted {
 public:
  using HeaderMap = std::multimap<CefString, CefString>;

  virtual bool IsReadOnly() = 0;
  virtual CefString GetURL() = 0;
  virtual void SetURL(const CefString& url) = 0;
  virtual CefString GetMethod() = 0;
  virtual void SetMethod(const CefString& method) = 0;
  virtual CefString GetReferrerURL() = 0;
  // Fills the caller's map rather than returning one; because HeaderMap is a std::multimap, a
  // header name that occurs several times keeps every value.
  virtual void GetHeaderMap(HeaderMap& headerMap) = 0;
  virtual void SetHeaderMap(const HeaderMap& headerMap) = 0;
  virtual CefString GetHeaderByName(const CefString& name) = 0;
  // Changes a single header, whereas SetHeaderMap replaces the whole set of headers in one call.
  virtual void SetHeaderByName(const CefString& name, const CefString& value, bool overwrite) = 0;
  virtual int GetFlags() = 0;
  virtual void SetFlags(int flags) = 0;
  virtual cef_resource_type_t GetResourceType() = 0;
  virtual cef_transition_type_t GetTransitionType() = 0;
  // A 64-bit unsigned value, unlike the int identifier of CefBrowser and the string identifier of
  // CefFrame.
  virtual uint64_t GetIdentifier() = 0;
};

// The response a CefResourceHandler fills in GetResponseHeaders, together with the length and
// redirect URL it returns there.
class CefResponse : public virtual CefBaseRefCounted {
 public:
  using HeaderMap = std::multimap<CefString, CefString>;

  // Static factory returning a reference-counted object held through CefRefPtr.
  static CefRefPtr<CefResponse> Create();

  virtual int GetStatus() = 0;
  virtual void SetStatus(int status) = 0;
  virtual CefString GetStatusText() = 0;
  virtual void SetStatusText(const CefString& statusText) = 0;
  virtual CefString GetMimeType() = 0;
  virtual void SetMimeType(const CefString& mimeType) = 0;
  virtual CefString GetCharset() = 0;
  virtual void SetCharset(const CefString& charset) = 0;
  virtual CefString GetHeaderByName(const CefString& name) = 0;
  virtual void SetHeaderByName(const CefString& name, const CefString& value, bool overwrite) = 0;
  virtual void GetHeaderMap(HeaderMap& headerMap) = 0;
  virtual void SetHeaderMap(const HeaderMap& headerMap) = 0;
  // Read back as a plain int, though SetError takes a cef_errorcode_t.
  virtual int GetError() = 0;
  virtual void SetError(cef_errorcode_t error) = 0;
};
