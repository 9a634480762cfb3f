// Ink trace lines ("[ink] ...") on standard output, written only when
// VANTORIX_INK_TRACE begins with "1" (read once per process).
#pragma once

namespace pdfink {

bool InkTraceEnabled();

// printf-style; the format carries the "[ink] " prefix and the line end.
void InkTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace pdfink
