// The HTTP-cache behaviour of a conversion and its configuration names.
#pragma once

#include <string>

enum class HttpCacheMode : int { kClear = 0, kThirdParty = 1, kAll = 2 };

// "clear", "thirdParty", "all" (exact). Anything else gives clear and *ok = false.
HttpCacheMode ParseHttpCacheMode(const std::string& name, bool* ok);
// The configuration name; unknown values give "clear".
const char* HttpCacheModeName(HttpCacheMode mode);
