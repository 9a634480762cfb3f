/*
 * Writes printf-style trace lines to standard output when the environment switch is on; the switch
 * is checked at the first call and cached in a function-local static.
 */
#include "pdfink/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace pdfink {

bool InkTraceEnabled() {
  static const bool enabled = [] {
    const char* value = std::getenv("VANTORIX_INK_TRACE");
    return value != nullptr && value[0] == '1';
  }();
  return enabled;
}

void InkTrace(const char* format, ...) {
  if (!InkTraceEnabled()) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
}

}  // namespace pdfink
