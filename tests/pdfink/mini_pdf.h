// Hand-written PDFs for the reader and pass tests: objects are numbered from 1
// in the order added, and Build() lays them out with a classic
// cross-reference table whose offsets are right (unless a test damages them).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace pdfink_test {

class MiniPdf {
 public:
  // Adds an object body ("<< ... >>", "[ ... ]", a stream from Stream()); returns its number.
  int Add(const std::string& body) {
    bodies_.push_back(body);
    return static_cast<int>(bodies_.size());
  }
  // Replaces the body of an object added earlier (for forward references).
  void Set(int num, const std::string& body) { bodies_[num - 1] = body; }

  // The file; trailerExtra goes into the trailer dictionary besides /Size and /Root.
  std::string Build(int root, const std::string& trailerExtra = "") const {
    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < bodies_.size(); ++i) {
      offsets.push_back(out.size());
      out += std::to_string(i + 1) + " 0 obj\n" + bodies_[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(bodies_.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t off : offsets) out += Entry(off, 'n');
    out += "trailer\n<< /Size " + std::to_string(bodies_.size() + 1) + " /Root " + std::to_string(root) + " 0 R " +
           trailerExtra + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
  }

  static std::string Entry(std::size_t offset, char kind) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%010zu 00000 %c \n", offset, kind);
    return buf;
  }

  static std::string Stream(const std::string& data, const std::string& dictExtra = "") {
    return "<< /Length " + std::to_string(data.size()) + " " + dictExtra + " >>\nstream\n" + data + "\nendstream";
  }

 private:
  std::vector<std::string> bodies_;
};

// A deflate stream of stored blocks: valid FlateDecode data without a compressor.
inline std::string StoredDeflate(const std::string& data) {
  std::string out = "\x78\x01";  // zlib header, no dictionary
  std::size_t pos = 0;
  do {
    const std::size_t n = std::min<std::size_t>(65535, data.size() - pos);
    const bool final = pos + n == data.size();
    out += static_cast<char>(final ? 1 : 0);
    out += static_cast<char>(n & 0xFF);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(~n & 0xFF);
    out += static_cast<char>((~n >> 8) & 0xFF);
    out += data.substr(pos, n);
    pos += n;
  } while (pos < data.size());
  return out;
}

// A document of one page per content string (uncompressed), each with a font
// /F1 without descriptor; media box "0 0 612 792" unless given.
inline std::string PagesPdf(const std::vector<std::string>& contents, const std::string& mediaBox = "0 0 612 792",
                            const std::string& pageExtra = "") {
  MiniPdf pdf;
  const int catalog = pdf.Add("");
  const int pages = pdf.Add("");
  const int font = pdf.Add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  std::string kids;
  for (const std::string& c : contents) {
    const int stream = pdf.Add(MiniPdf::Stream(c));
    const int page = pdf.Add("<< /Type /Page /Parent " + std::to_string(pages) + " 0 R /Contents " +
                             std::to_string(stream) + " 0 R " + pageExtra + " >>");
    kids += std::to_string(page) + " 0 R ";
  }
  pdf.Set(catalog, "<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
  pdf.Set(pages, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) +
                     " /MediaBox [" + mediaBox + "] /Resources << /Font << /F1 " + std::to_string(font) +
                     " 0 R >> >> >>");
  return pdf.Build(catalog);
}

// Writes data to name in dir and returns the path.
inline std::string WriteTemp(const vtrx_test::TempDir& dir, const std::string& name, const std::string& data) {
  const std::string path = dir.File(name);
  vtrx_test::WriteFile(path, data);
  return path;
}

}  // namespace pdfink_test
