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

// A PDF 1.5 file listed by a cross-reference stream instead of a table. Objects
// are numbered from 1: first those packed into one object stream, then the plain
// ones, then the object stream itself (when anything is packed), then the
// cross-reference stream (both uncompressed). root is the catalog's number.
inline std::string XrefStreamPdf(const std::vector<std::string>& packed, const std::vector<std::string>& plain,
                                 int root) {
  const int objStm = static_cast<int>(packed.size() + plain.size()) + 1;
  const int xrefNum = packed.empty() ? objStm : objStm + 1;
  std::string header, bodies;
  for (std::size_t i = 0; i < packed.size(); ++i) {
    header += std::to_string(i + 1) + " " + std::to_string(bodies.size()) + " ";
    bodies += packed[i] + "\n";
  }
  std::string out = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(packed.size() + i + 1) + " 0 obj\n" + plain[i] + "\nendobj\n";
  }
  if (!packed.empty()) {
    offsets.push_back(out.size());
    out += std::to_string(objStm) + " 0 obj\n" +
           MiniPdf::Stream(header + bodies, "/Type /ObjStm /N " + std::to_string(packed.size()) + " /First " +
                                                std::to_string(header.size())) +
           "\nendobj\n";
  }
  // Entries of 1 + 4 + 2 bytes: type 0 (free), 1 (offset) or 2 (object stream and index).
  auto entry = [](int type, std::size_t field2, std::size_t field3) {
    std::string e(1, static_cast<char>(type));
    for (int shift = 24; shift >= 0; shift -= 8) e += static_cast<char>((field2 >> shift) & 0xFF);
    e += static_cast<char>((field3 >> 8) & 0xFF);
    e += static_cast<char>(field3 & 0xFF);
    return e;
  };
  std::string entries = entry(0, 0, 65535);
  for (std::size_t i = 0; i < packed.size(); ++i) entries += entry(2, objStm, i);
  for (std::size_t off : offsets) entries += entry(1, off, 0);
  const std::size_t xref = out.size();
  entries += entry(1, xref, 0);
  out += std::to_string(xrefNum) + " 0 obj\n" +
         MiniPdf::Stream(entries, "/Type /XRef /Size " + std::to_string(xrefNum + 1) + " /W [1 4 2] /Root " +
                                      std::to_string(root) + " 0 R") +
         "\nendobj\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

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
