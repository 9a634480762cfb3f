// Looking into PDFs with poppler-utils, for tests.
#pragma once

#include <string>

namespace vtrx_test {

struct PdfInfo {
  bool ok = false;  // pdfinfo could read the file
  int pages = 0;
  double width_pt = 0;  // size of page 1
  double height_pt = 0;
  bool tagged = false;
};

PdfInfo ReadPdfInfo(const std::string& path);
// The text of the PDF (pdftotext), "" when it cannot be read.
std::string PdfText(const std::string& path);

}  // namespace vtrx_test
