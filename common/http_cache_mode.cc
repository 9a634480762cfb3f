/*
 * Converts between HttpCacheMode and its three exact configuration names. A failed parse reports
 * only through ok, when one is given, because the returned value is then clear.
 */
#include "common/http_cache_mode.h"

HttpCacheMode ParseHttpCacheMode(const std::string& name, bool* ok) {
  if (ok) *ok = true;
  if (name == "clear") return HttpCacheMode::kClear;
  if (name == "thirdParty") return HttpCacheMode::kThirdParty;
  if (name == "all") return HttpCacheMode::kAll;
  if (ok) *ok = false;
  return HttpCacheMode::kClear;
}

const char* HttpCacheModeName(HttpCacheMode mode) {
  switch (mode) {
    case HttpCacheMode::kThirdParty: return "thirdParty";
    case HttpCacheMode::kAll: return "all";
    default: return "clear";
  }
}
