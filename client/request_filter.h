// URL helpers of the request filter, and the effective HTTP-cache mode of a conversion.
#pragma once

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
