// Authentication challenges, certificate errors and the page's console messages.
#include "client/pdf_client.h"

bool PdfClient::GetAuthCredentials(CefRefPtr<CefBrowser> b, const CefString& origin_url, bool isProxy,
                                   const CefString& host, int port, const CefString& realm, const CefString& scheme,
                                   CefRefPtr<CefAuthCallback> callback) {
  if (isProxy) {
    if (proxyUsername.empty() || proxyPassword.empty()) return false;
    LogInfo(*logContext, "[PdfClient] Providing proxy credentials for: " + host.ToString());
    callback->Continue(proxyUsername, proxyPassword);
    return true;
  }
  if (username.empty() || password.empty()) return false;
  LogInfo(*logContext, "[PdfClient] Providing page credentials for: " + origin_url.ToString());
  callback->Continue(username, password);
  return true;
}

bool PdfClient::OnCertificateError(CefRefPtr<CefBrowser> b, cef_errorcode_t cert_error, const CefString& request_url,
                                   CefRefPtr<CefSSLInfo> ssl_info, CefRefPtr<CefCallback> callback) {
  if (!ignoreSslErrors) return false;
  LogInfo(*logContext, "[PdfClient] Ignoring SSL error for: " + request_url.ToString());
  callback->Continue();
  return true;
}

bool PdfClient::OnConsoleMessage(CefRefPtr<CefBrowser> b, cef_log_severity_t level, const CefString& message,
                                 const CefString& source, int line) {
  const char* name = "log";
  switch (level) {
    case LOGSEVERITY_VERBOSE:
      name = "debug";
      break;
    case LOGSEVERITY_WARNING:
      name = "warn";
      break;
    case LOGSEVERITY_ERROR:
      name = "error";
      break;
    case LOGSEVERITY_FATAL:
      name = "fatal";
      break;
    default:
      break;
  }
  consoleMessages.push_back(ConsoleMessage{name, message.ToString(), source.ToString(), line});
  return false;
}
