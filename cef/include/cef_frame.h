#pragma once

#include "include/cef_base.h"

class CefBrowser;

// A frame of a browser's page.
class CefFrame : public virtual CefBaseRefCounted {
 public:
  virtual bool IsValid() = 0;
  virtual bool IsMain() = 0;
  virtual CefString GetName() = 0;
  virtual CefString GetIdentifier() = 0;
  virtual CefString GetURL() = 0;
  virtual CefRefPtr<CefFrame> GetParent() = 0;
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  virtual void LoadURL(const CefString& url) = 0;
  // Runs the code in the frame's current document; nothing comes back.
  virtual void ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) = 0;
};
