/*
 * Runs pdfink::RunInkPass on the PDF with an unpainted white canvas, no fixed rectangles and at
 * most 64 pages, then writes one JSON line to stdout with the pass result. Returns 0 even when the
 * pass fails; a failure shows only as "ok":false and the "error" field.
 */
#include "program/ink_measure.h"

#include <cstdio>

#include "common/text.h"
#include "pdfink/ink_pass.h"

int RunInkMeasureMode(const std::string& path) {
  pdfink::InkOptions options;
  options.canvasPainted = false;
  options.canvasR = options.canvasG = options.canvasB = 1.0;
  options.maxPages = 64;
  options.fixedRects.clear();
  options.firstPageFixedRule = true;
  options.firstPageTopOffset = 0;

  pdfink::InkResult result;
  const bool ok = pdfink::RunInkPass(path, options, result);
  // The last page of the document is the first record.
  const bool readable = result.pageInks.empty() || result.pageInks.front().readable;

  // Strings go through JsonEscape and numbers through FormatNumber; "examined" is the count of
  // page records.
  std::string line = "{\"ok\":";
  line += ok ? "true" : "false";
  line += ",\"pages\":" + std::to_string(result.pages);
  line += ",\"lastPage\":" + std::to_string(result.lastPage);
  line += ",\"inkEnd\":" + FormatNumber(result.inkEnd);
  line += ",\"inkEndText\":" + FormatNumber(result.inkEndText);
  line += ",\"inkEndGeom\":" + FormatNumber(result.inkEndGeom);
  line += ",\"pageHeight\":" + FormatNumber(result.pageHeight);
  line += ",\"examined\":" + std::to_string(result.pageInks.size());
  line += ",\"readable\":";
  line += readable ? "true" : "false";
  line += ",\"error\":\"" + JsonEscape(result.error) + "\"}\n";
  std::fputs(line.c_str(), stdout);
  // Flushes so that a reader of the pipe gets the line before the process exits.
  std::fflush(stdout);
  return 0;
}
