// URL helpers of the request filter, and the effective HTTP-cache mode of a conversion.
#pragma once

#include <map>
#include <string>

#include "common/http_cache_mode.h"

class PdfClient;

// The conversion's httpCache setting when running in the in-process host and the
// conversion identifies nobody (no credentials, cookies, headers, POST fields, login
// page, proxy credentials or URL user information); otherwise clear.
HttpCacheMode EffectiveCacheMode(const PdfClient& client);

// Whether the URL carries a user name or password.
bool UrlHasCredentials(const std::string& url);
// The canonical form of the URL, or the URL itself when it cannot be parsed.
std::string GetUrlPart(const std::string& url);
// The last two labels of an http(s) host (the host itself for IP addresses and
// single labels); "" for other schemes and unparsable URLs.
std::string GetSite(const std::string& url);
// scheme://host[:port] with the scheme's default port left out; "" without a host.
std::string GetOrigin(const std::string& url);

// Whether a request URL reaches this machine's loopback interface by its host alone:
// localhost and every name under .localhost (with or without a final dot), 127.0.0.0/8,
// 0.0.0.0/8 (Linux connects those to the local host), [::1], [::] and IPv4-mapped forms
// of those addresses. Names that only resolve to a loopback address through DNS are not
// seen here.
bool IsLoopbackRequestUrl(const std::string& url);

// Whether the configured request headers and cookies can go on the wire as they are:
// header and cookie names are HTTP tokens, header values carry no control character
// other than tab, cookie values no control character and no ';', and all of it
// together stays within kMaxInjectedHeaderBytes. "" when they can, else the reason,
// naming the entry but never its value.
std::string CheckRequestHeaderSettings(const std::map<std::string, std::string>& headers,
                                       const std::map<std::string, std::string>& cookies);
constexpr size_t kMaxInjectedHeaderBytes = 65536;

// A cookie value as it goes into the Cookie header: bytes outside ASCII are
// percent-encoded (%XX, upper-case), everything else is kept.
std::string EncodeCookieValue(const std::string& value);
