// Lenient Base64 decoding of the screenshot data.
#pragma once

#include <string>

// Standard Base64 (RFC 4648, "+" and "/"). Bytes outside the alphabet are
// skipped; decoding stops at the first "=" or at the end; leftover bits at the
// end are dropped. Never fails.
std::string Base64Decode(const std::string& text);
