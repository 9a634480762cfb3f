#include "client/request_filter.h"

#include <cctype>

#include "client/pdf_client.h"
#include "common/logging.h"
#include "common/text.h"
#include "include/cef_parser.h"

HttpCacheMode EffectiveCacheMode(const PdfClient& c) {
  if (!g_host_mode.load()) return HttpCacheMode::kClear;
  if (!c.username.empty() || !c.password.empty() || !c.loginPage.empty() || !c.proxyUsername.empty() ||
      !c.proxyPassword.empty())
    return HttpCacheMode::kClear;
  if (!c.httpRequestCookies.empty() || !c.httpRequestHeaders.empty() || !c.httpPostFields.empty())
    return HttpCacheMode::kClear;
  if (UrlHasCredentials(c.url) || UrlHasCredentials(c.baseUrl)) return HttpCacheMode::kClear;
  return c.httpCache;
}

bool UrlHasCredentials(const std::string& url) {
  if (url.empty() || url.find('@') == std::string::npos) return false;
  CefURLParts parts;
  if (!CefParseURL(url, parts)) return false;
  return !parts.username.empty() || !parts.password.empty();
}

std::string GetUrlPart(const std::string& url) {
  CefURLParts parts;
  if (CefParseURL(url, parts) && !parts.spec.empty()) return parts.spec.ToString();
  return url;
}

std::string GetSite(const std::string& url) {
  CefURLParts parts;
  if (!CefParseURL(url, parts)) return "";
  const std::string scheme = parts.scheme.ToString();
  if (scheme != "http" && scheme != "https") return "";
  std::string host = parts.host.ToString();
  for (char& ch : host) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  if (host.empty()) return "";
  if (host.find(':') != std::string::npos || host[0] == '[') return host;
  if (host.find('.') == std::string::npos) return host;
  if (host.find_first_not_of("0123456789.") == std::string::npos) return host;
  size_t last = host.rfind('.');
  size_t second = last == 0 ? std::string::npos : host.rfind('.', last - 1);
  return second == std::string::npos ? host : host.substr(second + 1);
}

std::string GetOrigin(const std::string& url) {
  CefURLParts parts;
  if (!CefParseURL(url, parts)) return "";
  const std::string scheme = parts.scheme.ToString();
  const std::string host = parts.host.ToString();
  if (scheme.empty() || host.empty()) return "";
  std::string origin = scheme + "://" + host;
  if (!parts.port.empty()) {
    int port = 0;
    TryParseInt(parts.port.ToString(), &port);
    if (!((scheme == "http" && port == 80) || (scheme == "https" && port == 443)))
      origin += ":" + parts.port.ToString();
  }
  return origin;
}
