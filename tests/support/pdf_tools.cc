/*
 * Runs pdfinfo and pdftotext through RunCommand. The lines of pdfinfo's output fill a PdfInfo; a
 * nonzero exit leaves its defaults with ok false, and for the text it gives an empty string.
 */
#include "tests/support/pdf_tools.h"

#include <cstdio>
#include <sstream>

#include "tests/support/process.h"

namespace vtrx_test {

PdfInfo ReadPdfInfo(const std::string& path) {
  PdfInfo info;
  CommandResult r = RunCommand({"pdfinfo", path});
  if (r.exit_code != 0) return info;
  info.ok = true;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    // rfind at position 0 tests for a prefix, and a line that fails to scan keeps that field's
    // default.
    if (line.rfind("Pages:", 0) == 0) sscanf(line.c_str(), "Pages: %d", &info.pages);
    if (line.rfind("Page size:", 0) == 0) sscanf(line.c_str(), "Page size: %lf x %lf", &info.width_pt, &info.height_pt);
    if (line.rfind("Tagged:", 0) == 0) info.tagged = line.find("yes") != std::string::npos;
  }
  return info;
}

std::string PdfText(const std::string& path) {
  CommandResult r = RunCommand({"pdftotext", "-layout", path, "-"});
  return r.exit_code == 0 ? r.out : "";
}

}  // namespace vtrx_test
