/*
 * Classifies URLs and settings for the request filter: it picks the HTTP cache mode a conversion
 * really uses, reduces URLs to their canonical form, site or origin through CEF's URL parser, and
 * tells loopback hosts apart, IPv6 literals included, with a small local parser. It also checks
 * configured headers and cookies before they reach the wire. Cookie values are measured in their
 * encoded form, so the size limit matches what the Cookie header will carry.
 */
#include "client/request_filter.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/pdf_client.h"
#include "common/logging.h"
#include "common/text.h"
#include "common/url.h"
#include "include/cef_parser.h"

// Without host mode the cache is always cleared. Otherwise any one identifying setting forces
// kClear, and either half of a credential pair is enough. The configured httpCache applies only
// when every check passes.
HttpCacheMode EffectiveCacheMode(const PdfClient& c) {
  if (!g_host_mode.load()) return HttpCacheMode::kClear;
  if (!c.username.empty() || !c.password.empty() || !c.loginPage.empty() || !c.proxyUsername.empty() ||
      !c.proxyPassword.empty())
    return HttpCacheMode::kClear;
  if (!c.httpRequestCookies.empty() || !c.httpRequestHeaders.empty() || !c.httpPostFields.empty())
    return HttpCacheMode::kClear;
  // User information inside the target or base URL identifies the user as much as separate
  // credentials do.
  if (UrlHasCredentials(c.url) || UrlHasCredentials(c.baseUrl)) return HttpCacheMode::kClear;
  return c.httpCache;
}

bool UrlHasCredentials(const std::string& url) {
  // User information needs an '@', so URLs without one skip the parse. An unparsable URL counts as
  // carrying none.
  if (url.empty() || url.find('@') == std::string::npos) return false;
  CefURLParts parts;
  if (!CefParseURL(url, parts)) return false;
  return !parts.username.empty() || !parts.password.empty();
}

std::string GetUrlPart(const std::string& url) {
  CefURLParts parts;
  // Falls back to the raw text, so callers can still compare two unparsable URLs as plain strings.
  if (CefParseURL(url, parts) && !parts.spec.empty()) return parts.spec.ToString();
  return url;
}

std::string GetSite(const std::string& url) {
  CefURLParts parts;
  if (!CefParseURL(url, parts)) return "";
  const std::string scheme = parts.scheme.ToString();
  if (scheme != "http" && scheme != "https") return "";
  std::string host = parts.host.ToString();
  // Lower-cased so that sites compare without regard to case.
  for (char& ch : host) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  if (host.empty()) return "";
  // IPv6 literals cannot be cut into labels, so they are returned whole.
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

namespace {

// An IPv6 literal without its brackets into 16 bytes; false when it is not one.
bool ParseIpv6(const std::string& text, uint8_t out[16]) {
  // words holds the groups in the order read. gap is the index in words where the "::" zero run
  // belongs, or -1 when there is none.
  uint16_t words[8] = {0};
  int count = 0, gap = -1;
  size_t i = 0;
  // A leading "::" puts the zero run before every group.
  if (text.compare(0, 2, "::") == 0) {
    gap = 0;
    i = 2;
  }
  while (i < text.size()) {
    const size_t end = text.find(':', i);
    const std::string part = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
    if (part.find('.') != std::string::npos) {
      // An IPv4 tail: the last two words.
      if (end != std::string::npos || count > 6) return false;
      unsigned a, b, c, d;
      char extra;
      // The trailing %c catches extra characters: a clean match fills four fields, and anything
      // after the fourth number makes it five.
      if (sscanf(part.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra) != 4 || a > 255 || b > 255 || c > 255 ||
          d > 255)
        return false;
      words[count++] = static_cast<uint16_t>(a << 8 | b);
      words[count++] = static_cast<uint16_t>(c << 8 | d);
      i = text.size();
      break;
    }
    // Each group has one to four hex digits, and there are at most eight groups.
    if (part.empty() || part.size() > 4 || part.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos ||
        count >= 8)
      return false;
    words[count++] = static_cast<uint16_t>(strtoul(part.c_str(), nullptr, 16));
    if (end == std::string::npos) {
      i = text.size();
    } else if (text.compare(end, 2, "::") == 0) {
      // A second "::" would make the zero run's length ambiguous.
      if (gap >= 0) return false;
      gap = count;
      i = end + 2;
    } else {
      i = end + 1;
      // A single trailing colon such as "1:2:" has no group after it.
      if (i == text.size()) return false;
    }
  }
  if (gap < 0 && count != 8) return false;
  // With a gap there must be at most seven groups, so the "::" stands for at least one zero word.
  if (gap >= 0 && count > 7) return false;
  uint16_t full[8] = {0};
  if (gap < 0) {
    std::copy(words, words + 8, full);
  } else {
    std::copy(words, words + gap, full);
    // Groups after the gap move to the end. For "fe80::1", words is {fe80,1} and gap is 1, so
    // full[0] is fe80, full[7] is 1 and the rest are zero.
    std::copy(words + gap, words + count, full + 8 - (count - gap));
  }
  for (int w = 0; w < 8; ++w) {
    // Each word is written high byte first, in network order.
    out[2 * w] = static_cast<uint8_t>(full[w] >> 8);
    out[2 * w + 1] = static_cast<uint8_t>(full[w] & 0xFF);
  }
  return true;
}

bool IsLoopbackIpv4(unsigned firstOctet) { return firstOctet == 127 || firstOctet == 0; }

bool IsTokenChar(unsigned char c) {
  // The HTTP token characters are visible ASCII minus the separators listed here.
  return c > 0x20 && c < 0x7F && !std::strchr("\"(),/:;<=>?@[\\]{}", c);
}

bool IsToken(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!IsTokenChar(c)) return false;
  return true;
}

}  // namespace

bool IsLoopbackRequestUrl(const std::string& url) {
  // Any URL IsLocalhostUrl accepts counts first. The checks below cover the spellings left over.
  if (IsLocalhostUrl(url)) return true;
  CefURLParts parts;
  if (!CefParseURL(url, parts)) return false;
  std::string host = parts.host.ToString();
  for (char& ch : host) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  if (host.empty()) return false;
  if (host[0] == '[') {
    uint8_t a[16];
    // The brackets are stripped before parsing, and "[]" fails the size test.
    if (host.size() < 3 || host.back() != ']' || !ParseIpv6(host.substr(1, host.size() - 2), a)) return false;
    bool zeroTen = true;
    for (int i = 0; i < 10; ++i) zeroTen = zeroTen && a[i] == 0;
    // Every accepted IPv6 form starts with ten zero bytes.
    if (!zeroTen) return false;
    bool zero = a[10] == 0 && a[11] == 0 && a[12] == 0 && a[13] == 0 && a[14] == 0;
    if (zero && (a[15] == 0 || a[15] == 1)) return true;  // [::] and [::1]
    // The IPv4-mapped form (::ffff:a.b.c.d) of a loopback address connects to it.
    return a[10] == 0xFF && a[11] == 0xFF && IsLoopbackIpv4(a[12]);
  }
  // Dropping the final dot lets "localhost." match as well.
  if (host.back() == '.') host.pop_back();
  // The length test demands at least one character before ".localhost".
  if (host == "localhost" || (host.size() > 10 && host.compare(host.size() - 10, 10, ".localhost") == 0)) return true;
  if (host.find_first_not_of("0123456789.") == std::string::npos) {
    unsigned a, b, c, d;
    char extra;
    // Only a full four-part dotted address reaches this point, and only its first octet decides.
    if (sscanf(host.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra) == 4) return IsLoopbackIpv4(a);
  }
  return false;
}

std::string CheckRequestHeaderSettings(const std::map<std::string, std::string>& headers,
                                       const std::map<std::string, std::string>& cookies) {
  size_t total = 0;
  for (const auto& [name, value] : headers) {
    // Error texts name the entry, escaped, and never quote the value.
    if (!IsToken(name)) return "[main] httpRequestHeaders: \"" + JsonEscape(name) + "\" is not a valid header name.";
    for (unsigned char c : value)
      if ((c < 0x20 && c != '\t') || c == 0x7F)
        return "[main] httpRequestHeaders: the value of \"" + name +
               "\" contains a line break or another control character.";
    // Four more bytes cover ": " and the line end.
    total += name.size() + value.size() + 4;
  }
  for (const auto& [name, value] : cookies) {
    if (!IsToken(name)) return "[main] httpRequestCookies: \"" + JsonEscape(name) + "\" is not a valid cookie name.";
    for (unsigned char c : value)
      if (c < 0x20 || c == 0x7F || c == ';')
        return "[main] httpRequestCookies: the value of \"" + name +
               "\" contains ';', a line break or another control character.";
    // Each cookie adds "=" and "; ", so three bytes. The encoded value is what goes out: "é", two
    // UTF-8 bytes, becomes six.
    total += name.size() + EncodeCookieValue(value).size() + 3;
  }
  if (total > kMaxInjectedHeaderBytes)
    return "[main] httpRequestHeaders and httpRequestCookies take " + std::to_string(total) + " bytes; at most " +
           std::to_string(kMaxInjectedHeaderBytes) + " are allowed.";
  return "";
}

std::string EncodeCookieValue(const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    // ASCII bytes, '%' included, pass through unchanged.
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High nibble first, so the byte 0xC3 becomes "%C3".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}
