// The engine's own DEFLATE decoder (RFC 1951, with an optional RFC 1950 zlib
// header in front) for FlateDecode streams. No compression library is linked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pdfink {

// Decoded output never grows past this by more than one match: a bound that a
// real page never reaches and that stops decompression bombs.
inline constexpr std::size_t kInflateOutputCap = 134217728;  // 128 MiB

// Decodes data and appends the result to out. True when the block marked final
// was decoded completely; false on any fault, with every byte decoded before the
// fault kept in out. Bytes after the final block (the Adler-32 trailer or
// anything else) play no part. Throws only std::bad_alloc.
bool Inflate(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out);

// The same with a lower cap on what out may hold (limit <= kInflateOutputCap),
// for callers that have less room left in their own budget; *overLimit (when
// given) tells whether the call failed on the cap.
bool Inflate(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out, std::size_t limit,
             bool* overLimit);

}  // namespace pdfink
