// Authentication challenges, certificate errors, the page's console messages and dialogs.
#include "client/pdf_client.h"
#include "client/request_filter.h"
#include "common/text.h"

namespace {

// How often one origin (or the proxy) gets the credentials. A server that keeps
// refusing them would otherwise ask for ever; after this the challenge is declined
// and the refusal (401, 407) becomes the page's answer.
constexpr int kMaxAuthAttempts = 3;

}  // namespace

bool PdfClient::IsOwnOrigin(const std::string& origin) {
  const std::string o = GetOrigin(origin);
  if (o.empty()) return false;
  for (const std::string* known : {&navigationUrl, &url, &baseUrl, &loginPage})
    if (!known->empty() && GetOrigin(*known) == o) return true;
  return false;
}

bool PdfClient::GetAuthCredentials(CefRefPtr<CefBrowser> b, const CefString& origin_url, bool isProxy,
                                   const CefString& host, int port, const CefString& realm, const CefString& scheme,
                                   CefRefPtr<CefAuthCallback> callback) {
  const std::string& user = isProxy ? proxyUsername : username;
  const std::string& pass = isProxy ? proxyPassword : password;
  if (user.empty() || pass.empty()) return false;
  const std::string origin = origin_url.ToString();
  // Page credentials answer only the origins the conversion was given, as the header
  // injectors do: a third-party frame or resource that asks for them gets nothing.
  // Proxy credentials answer only the proxy's own challenges (isProxy).
  if (!isProxy && !IsOwnOrigin(origin_url.ToString())) {
    LogInfo(*logContext, "[PdfClient] Not providing page credentials to a third-party origin: " + origin);
    return false;
  }
  // Chromium keeps a request's own Authorization header on its answer to a challenge,
  // so the pre-emptive Basic credentials would replace a Digest or NTLM answer. The
  // first challenge of another scheme from the origin they go to is declined: from
  // then on they are not sent, and the target is loaded once more (OnLoadEnd) for its
  // challenge to be answered here.
  std::string schemeName = scheme.ToString();
  for (char& ch : schemeName) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  if (!isProxy && schemeName != "basic" && GetOrigin(origin) == CredentialsOrigin() && !basicRefused->exchange(true)) {
    LogInfo(*logContext, "[PdfClient] " + origin + " asks for " + scheme.ToString() +
                             " authentication: the Basic credentials are no longer sent with its requests.");
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(authMutex);
    const std::string key =
        isProxy ? "proxy " + host.ToString() + ":" + std::to_string(port) : "page " + GetOrigin(origin_url.ToString());
    int& given = authAttempts[key];
    if (given >= kMaxAuthAttempts) {
      LogError(*logContext, std::string("[PdfClient] ") + (isProxy ? "Proxy" : "Page") + " credentials refused " +
                                std::to_string(given) + " times by " + (isProxy ? host.ToString() : origin) +
                                "; not providing them again.");
      return false;
    }
    ++given;
  }
  if (isProxy)
    LogInfo(*logContext, "[PdfClient] Providing proxy credentials for: " + host.ToString());
  else
    LogInfo(*logContext, "[PdfClient] Providing page credentials for: " + origin);
  callback->Continue(user, pass);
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
  // Once the output JSON is written nothing more is reported: nothing more is kept.
  if (finished.load()) return false;
  const size_t bytes = message.length() + source.length();
  if (consoleMessages.size() >= kMaxConsoleMessages || bytes > kMaxConsoleBytes - consoleBytes) {
    ++consoleDropped;
    return false;
  }
  consoleBytes += bytes;
  consoleMessages.push_back(ConsoleMessage{name, message.ToString(), source.ToString(), line});
  return false;
}

void PdfClient::OnConsoleMessagesDropped(CefRefPtr<CefBrowser> b, int count) {
  if (!finished.load() && count > 0) consoleDropped += count;
}

// OK is what lets a page go on to the content it was written to show: an alert is
// closed, confirm gives true, prompt its default text.
bool PdfClient::OnJSDialog(CefRefPtr<CefBrowser> b, const CefString& origin_url, JSDialogType dialog_type,
                           const CefString& message_text, const CefString& default_prompt_text,
                           CefRefPtr<CefJSDialogCallback> callback, bool& suppress_message) {
  const char* kind = dialog_type == JSDIALOGTYPE_CONFIRM  ? "confirm"
                     : dialog_type == JSDIALOGTYPE_PROMPT ? "prompt"
                                                          : "alert";
  std::string line = std::string("[PdfClient] JavaScript ") + kind + " answered with OK: \"" +
                     JsonEscape(message_text.ToString()) + "\"";
  if (dialog_type == JSDIALOGTYPE_PROMPT) line += " (default text \"" + JsonEscape(default_prompt_text.ToString()) + "\")";
  LogInfo(*logContext, line);
  callback->Continue(true, dialog_type == JSDIALOGTYPE_PROMPT ? default_prompt_text : CefString());
  return true;
}

bool PdfClient::OnBeforeUnloadDialog(CefRefPtr<CefBrowser> b, const CefString& message_text, bool is_reload,
                                     CefRefPtr<CefJSDialogCallback> callback) {
  LogInfo(*logContext, "[PdfClient] The page asked to stay (beforeunload); it is left.");
  callback->Continue(true, CefString());
  return true;
}
