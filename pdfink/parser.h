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

bool IsPdfWhitespace(std::uint8_t c);
bool IsPdfDelimiter(std::uint8_t c);

// Advances pos over white-space and comments.
void SkipWhitespaceAndComments(const ByteView& view, std::size_t& pos);

// One object from pos, leaving pos after it; an empty pointer when the input
// is exhausted or depth is above kMaxParseDepth (nothing is consumed then).
ObjPtr ParseObject(const ByteView& view, std::size_t& pos, int depth);

// As ParseObject, but "num gen R" becomes a Ref. Used wherever an indirect
// reference may stand.
ObjPtr ParseValue(const ByteView& view, std::size_t& pos, int depth);

}  // namespace pdfink
