// Which handler looks after each request of the page, and the handlers themselves.
#include "client/request_handlers.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "client/pdf_client.h"
#include "client/request_filter.h"
#include "common/text.h"
#include "common/url.h"
#include "include/cef_parser.h"

namespace {

// Compares case-insensitively under ASCII tolower, and rejects different lengths before any
// character comparison.
bool SameHeaderName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return tolower(static_cast<unsigned char>(x)) == tolower(static_cast<unsigned char>(y));
         });
}

// Sets a header of a configured set, in place of any entry of that name in another
// case: the handler applies the set in byte order, so a lower-case "cookie" would
// otherwise come last and replace the configured "Cookie".
void ReplaceHeader(std::map<std::string, std::string>& headers, const std::string& name, const std::string& value) {
  // erase returns the next iterator, which lets the loop remove every case variant in one pass.
  for (auto it = headers.begin(); it != headers.end();)
    it = SameHeaderName(it->first, name) ? headers.erase(it) : std::next(it);
  headers[name] = value;
}

}  // namespace

CefRefPtr<CefResourceRequestHandler> PdfClient::GetResourceRequestHandler(
    CefRefPtr<CefBrowser> b, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request, bool is_navigation,
    bool is_download, const CefString& request_initiator, bool& disable_default_handling) {
  const std::string reqUrl = request->GetURL().ToString();
  if (!localFilesEnabled && reqUrl.size() > 6) {
    std::string scheme = reqUrl.substr(0, 7);
    for (char& ch : scheme) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    // The HTML string's own temporary file stays loadable; nothing else under file://.
    // Chromium's spelling of that URL may differ from ours (escapes, dot segments).
    if (scheme == "file://" && !(!htmlString.empty() && SameFileUrl(reqUrl, navigationUrl)))
      return GetBlockRequestHandler();
  }
  // On Chromium's canonical URL, so that every spelling of a loopback host is caught
  // (127.1, 0.0.0.0, [::ffff:7f00:1], name.localhost) for sub-resources and redirects too.
  if (!localhostEnabled && IsLoopbackRequestUrl(reqUrl)) return GetBlockRequestHandler();

  // Basic auth needs both halves. A user name alone sends nothing, though it still forces the
  // cache to be cleared.
  const bool hasAuth = !username.empty() && !password.empty();
  const size_t headerCount = httpRequestHeaders.size();
  const size_t cookieCount = httpRequestCookies.size();
  // frame can be null. Only navigations of the main frame count here.
  const bool mainNavigation = frame && frame->IsMain() && is_navigation;

  if (mainNavigation && serveHtmlAtBaseUrl && !htmlServed.load()) {
    // exchange(true) lets exactly one matching navigation receive the HTML string, even if two
    // race. Later navigations to the same URL go to the network.
    if (GetUrlPart(navigationUrl) == GetUrlPart(reqUrl) && !htmlServed.exchange(true)) {
      LogInfo(*logContext, "[PdfClient] HTML string served as the response for the base url: " +
                               reqUrl);
      return new PdfServeHtmlStringRequestHandler(htmlString);
    }
  }

  const HttpCacheMode mode = EffectiveCacheMode(*this);
  const std::string navOrigin = CredentialsOrigin();
  // An empty credentials origin matches no request, so no request gets credentials, cookies or
  // headers.
  const bool sameOrigin = !navOrigin.empty() && GetOrigin(reqUrl) == navOrigin;
  std::string authValue;
  if (hasAuth) {
    const std::string cred = username + ":" + password;
    // Base64 of "user:password"; for example "u:p" becomes "Basic dTpw".
    authValue = "Basic " + CefBase64Encode(cred.data(), cred.size()).ToString();
  }

  if (sameOrigin) {
    // Non-persistent headers go only with the main navigation, in one set with auth and cookies.
    // The page's other same-origin requests fall to the next branch and keep only auth and
    // cookies.
    if (mainNavigation && headerCount > 0 && !persistentHttpRequestHeaders) {
      // Each handler is built once from the settings of the moment and then reused for every later
      // request it fits.
      if (!mainNavHeadersHandler) {
        std::map<std::string, std::string> h = httpRequestHeaders;
        // ReplaceHeader makes the computed Authorization and Cookie values win over a configured
        // header of the same name in any case.
        if (hasAuth) ReplaceHeader(h, "Authorization", authValue);
        if (cookieCount > 0) ReplaceHeader(h, "Cookie", BuildCookieHeader());
        // basicRefused is shared, so a later refusal of Basic reaches handlers that already exist.
        mainNavHeadersHandler = new PdfHeadersRequestHandler(std::move(h), logContext, basicRefused);
        LogInfo(*logContext, "[PdfClient] Header injector (main-nav) created with " + std::to_string(headerCount) +
                                 " custom header(s)" + (hasAuth ? " + auth" : "") +
                                 (cookieCount > 0 ? " + cookies" : "") + ".");
      }
      return mainNavHeadersHandler.get();
    }
    if (hasAuth || (headerCount > 0 && persistentHttpRequestHeaders) || cookieCount > 0) {
      if (!sameOriginHeadersHandler) {
        std::map<std::string, std::string> h;
        if (hasAuth) h["Authorization"] = authValue;
        if (headerCount > 0 && persistentHttpRequestHeaders)
          for (const auto& [name, value] : httpRequestHeaders)
            if (!hasAuth || !SameHeaderName(name, "Authorization")) h.emplace(name, value);
        if (cookieCount > 0) ReplaceHeader(h, "Cookie", BuildCookieHeader());
        sameOriginHeadersHandler = new PdfHeadersRequestHandler(std::move(h), logContext, basicRefused);
        LogInfo(*logContext, std::string("[PdfClient] Header injector (same-origin) created") +
                                 (hasAuth ? " + auth" : "") + (cookieCount > 0 ? " + cookies" : "") + ".");
      }
      return sameOriginHeadersHandler.get();
    }
  }
  // Whenever an injector is returned above, some identifying setting is non-empty, so the mode is
  // kClear and no bypass is lost. In kThirdParty mode only the main navigation and first-party
  // URLs skip the cache; other sites' resources may still come from it.
  if (mode == HttpCacheMode::kThirdParty && (mainNavigation || IsFirstPartyUrl(reqUrl))) {
    if (!cacheBypassHandler) cacheBypassHandler = new PdfCacheBypassRequestHandler();
    return cacheBypassHandler.get();
  }
  // nullptr hands the request to CEF's default handling.
  return nullptr;
}

// Configured credentials, cookies and headers go to the target's origin only. A target
// without one (a local file, an HTML string in a temporary file) lends that role to an
// http(s) base URL; without either, no request gets them: sending them to every host
// such a page loads from would hand them to peers nobody named.
std::string PdfClient::CredentialsOrigin() {
  const std::string origin = GetOrigin(navigationUrl);
  // A target with no host, such as a file URL, yields "" from GetOrigin, so the base URL's origin
  // is tried next.
  return origin.empty() ? GetOrigin(baseUrl) : origin;
}

CefRefPtr<CefResourceRequestHandler> PdfClient::GetBlockRequestHandler() {
  // One blocking handler, created on first need, serves every blocked request.
  if (!blockHandler) blockHandler = new PdfBlockRequestHandler(logContext);
  return blockHandler.get();
}

bool PdfClient::IsFirstPartyUrl(const std::string& u) {
  const std::string site = GetSite(u);
  // A URL without an http(s) site is never first-party.
  if (site.empty()) return false;
  for (const std::string* known : {&navigationUrl, &baseUrl, &loginPage}) {
    const std::string s = GetSite(*known);
    if (!s.empty() && s == site) return true;
  }
  // The lock guards firstPartySites, which AddFirstPartySite fills.
  std::lock_guard<std::mutex> lock(firstPartyMutex);
  return firstPartySites.count(site) != 0;
}

void PdfClient::AddFirstPartySite(const std::string& u) {
  const std::string site = GetSite(u);
  if (site.empty()) return;
  std::lock_guard<std::mutex> lock(firstPartyMutex);
  firstPartySites.insert(site);
}

std::string PdfClient::BuildCookieHeader() {
  std::string out;
  for (const auto& [name, value] : httpRequestCookies) {
    if (!out.empty()) out += "; ";
    // The result has the form "a=1; b=2", ordered by cookie name as the map keeps them.
    out += name + "=" + EncodeCookieValue(value);
  }
  return out;
}

cef_return_value_t PdfHeadersRequestHandler::OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser,
                                                                  CefRefPtr<CefFrame> frame,
                                                                  CefRefPtr<CefRequest> request,
                                                                  CefRefPtr<CefCallback> callback) {
  // A read-only request cannot be changed, so it goes on without the headers.
  if (request->IsReadOnly()) {
    LogError(*logContext, "[PdfHeaders] Request is read-only, cannot inject headers for: " +
                              request->GetURL().ToString());
    return RV_CONTINUE;
  }
  CefRequest::HeaderMap map;
  request->GetHeaderMap(map);
  // Checked on every request, so Authorization stops as soon as the origin refuses Basic.
  const bool withoutBasic = basicRefused && basicRefused->load();
  for (const auto& [name, value] : headers) {
    if (withoutBasic && SameHeaderName(name, "Authorization")) continue;
    // HTTP header names ignore case: the request's own "user-agent" must not survive
    // beside a configured "User-Agent" and win on the wire.
    for (auto it = map.begin(); it != map.end();)
      it = SameHeaderName(it->first.ToString(), name) ? map.erase(it) : std::next(it);
    map.emplace(name, value);
  }
  // SetHeaderMap replaces the request's whole header set with the edited map.
  request->SetHeaderMap(map);
  return RV_CONTINUE;
}

cef_return_value_t PdfCacheBypassRequestHandler::OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser,
                                                                      CefRefPtr<CefFrame> frame,
                                                                      CefRefPtr<CefRequest> request,
                                                                      CefRefPtr<CefCallback> callback) {
  if (request->IsReadOnly()) return RV_CONTINUE;
  const cef_resource_type_t type = request->GetResourceType();
  // Frame documents get a replacing "Cache-Control: no-cache" header, and every other resource
  // type gets the cache-disabling load flag.
  if (type == RT_MAIN_FRAME || type == RT_SUB_FRAME)
    request->SetHeaderByName("Cache-Control", "no-cache", true);
  else
    request->SetFlags(request->GetFlags() | UR_FLAG_DISABLE_CACHE);
  return RV_CONTINUE;
}

cef_return_value_t PdfBlockRequestHandler::OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser,
                                                                CefRefPtr<CefFrame> frame,
                                                                CefRefPtr<CefRequest> request,
                                                                CefRefPtr<CefCallback> callback) {
  LogError(*logContext, "[PdfClient] Blocked request: " + request->GetURL().ToString());
  // RV_CANCEL stops the load, and each blocked URL is logged as an error.
  return RV_CANCEL;
}

CefRefPtr<CefResourceHandler> PdfServeHtmlStringRequestHandler::GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                                                   CefRefPtr<CefFrame> frame,
                                                                                   CefRefPtr<CefRequest> request) {
  // A fresh resource handler per request starts at offset 0 with its own copy of the HTML.
  return new HtmlStringResourceHandler(html);
}

bool HtmlStringResourceHandler::Open(CefRefPtr<CefRequest> request, bool& handle_request,
                                     CefRefPtr<CefCallback> callback) {
  // Setting handle_request and returning true answers at once, with no asynchronous callback.
  handle_request = true;
  return true;
}

void HtmlStringResourceHandler::GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                                                   CefString& redirectUrl) {
  response->SetMimeType("text/html");
  response->SetCharset("utf-8");
  response->SetStatus(200);
  // The length is the byte count of the string, which is sent as UTF-8.
  response_length = static_cast<int64_t>(html.size());
}

bool HtmlStringResourceHandler::Read(void* data_out, int bytes_to_read, int& bytes_read,
                                     CefRefPtr<CefResourceReadCallback> callback) {
  bytes_read = 0;
  // Returning false with bytes_read at 0 marks the end of the response.
  if (offset >= html.size() || bytes_to_read <= 0) return false;
  // Each read copies no more than what remains. A 10000-byte string read 4096 bytes at a time
  // gives 4096, 4096 and 1808, and then false.
  const size_t n = std::min(static_cast<size_t>(bytes_to_read), html.size() - static_cast<size_t>(offset));
  std::memcpy(data_out, html.data() + offset, n);
  bytes_read = static_cast<int>(n);
  offset += n;
  return true;
}
