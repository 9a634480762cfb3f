// The object parser of the ink reader. It reads both the file structure and
// content streams, with lenient recovery: it never reports an error; malformed
// input yields what could be read, nothing, or a keyword.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdfink/object.h"

namespace pdfink {

// Bytes the parser reads: the whole file, or one decoded content stream.
struct ByteView {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

// Nesting deeper than this below the caller's starting depth yields nothing.
inline constexpr int kMaxParseDepth = 64;

// Byte classes: white-space (NUL HT LF FF CR SP), delimiters ( ) < > [ ] { } / %,
// and regular bytes (everything else).
struct PdfCharClasses {
  enum : std::uint8_t { kRegular = 0, kWhitespace = 1, kDelimiter = 2 };
  std::uint8_t of[256];
  constexpr PdfCharClasses() : of() {
    for (unsigned char c : {0, 9, 10, 12, 13, 32}) of[c] = kWhitespace;
    for (unsigned char c : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'}) of[c] = kDelimiter;
  }
};
inline constexpr PdfCharClasses kPdfCharClasses;

inline bool IsPdfWhitespace(std::uint8_t c) { return kPdfCharClasses.of[c] == PdfCharClasses::kWhitespace; }
inline bool IsPdfDelimiter(std::uint8_t c) { return kPdfCharClasses.of[c] == PdfCharClasses::kDelimiter; }
inline bool IsPdfRegular(std::uint8_t c) { return kPdfCharClasses.of[c] == PdfCharClasses::kRegular; }

// Advances pos over white-space and comments.
void SkipWhitespaceAndComments(const ByteView& view, std::size_t& pos);

// One object from pos, leaving pos after it; an empty pointer when the input
// is exhausted or depth is above kMaxParseDepth (nothing is consumed then).
ObjPtr ParseObject(const ByteView& view, std::size_t& pos, int depth);

// As ParseObject, but "num gen R" becomes a Ref. Used wherever an indirect
// reference may stand.
ObjPtr ParseValue(const ByteView& view, std::size_t& pos, int depth);

}  // namespace pdfink
