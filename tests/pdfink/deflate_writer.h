// Writes DEFLATE blocks bit by bit, for streams that no compressor makes:
// hand-picked Huffman tables, long runs of matches, deliberate faults.
#pragma once

#include <cstdint>
#include <vector>

namespace pdfink_test {

class DeflateWriter {
 public:
  // value's n low bits, least significant first.
  void Bits(std::uint32_t value, int n) {
    for (int i = 0; i < n; ++i) Bit((value >> i) & 1);
  }
  // A Huffman code: most significant bit first.
  void Code(std::uint32_t code, int len) {
    for (int i = len - 1; i >= 0; --i) Bit((code >> i) & 1);
  }
  std::vector<std::uint8_t> Bytes() const { return bytes_; }

  // Canonical codes for code lengths (RFC 1951 section 3.2.2).
  static std::vector<std::uint32_t> Canonical(const std::vector<int>& lengths) {
    int count[16] = {};
    for (int l : lengths) ++count[l];
    count[0] = 0;
    std::uint32_t next[16] = {};
    std::uint32_t code = 0;
    for (int bits = 1; bits < 16; ++bits) {
      code = (code + count[bits - 1]) << 1;
      next[bits] = code;
    }
    std::vector<std::uint32_t> codes(lengths.size());
    for (std::size_t s = 0; s < lengths.size(); ++s)
      if (lengths[s]) codes[s] = next[lengths[s]]++;
    return codes;
  }

  static std::vector<int> FixedLitLengths() {
    std::vector<int> l(288);
    for (int s = 0; s < 288; ++s) l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    return l;
  }

  // Block header of a dynamic block; the code lengths go through a code-length
  // code that gives each of 0-15 four bits (16, 17 and 18 are not used).
  void DynamicHeader(bool final, const std::vector<int>& lit, const std::vector<int>& dist) {
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    Bits(final ? 1 : 0, 1);
    Bits(2, 2);
    Bits(static_cast<std::uint32_t>(lit.size() - 257), 5);
    Bits(static_cast<std::uint32_t>(dist.size() - 1), 5);
    Bits(19 - 4, 4);
    std::vector<int> clen(19, 0);
    for (int s = 0; s < 16; ++s) clen[s] = 4;
    for (int i = 0; i < 19; ++i) Bits(static_cast<std::uint32_t>(clen[order[i]]), 3);
    const std::vector<std::uint32_t> ccodes = Canonical(clen);
    for (int l : lit) Code(ccodes[l], 4);
    for (int l : dist) Code(ccodes[l], 4);
  }

 private:
  void Bit(std::uint32_t b) {
    if (nbits_ % 8 == 0) bytes_.push_back(0);
    bytes_.back() |= static_cast<std::uint8_t>(b << (nbits_ % 8));
    ++nbits_;
  }
  std::vector<std::uint8_t> bytes_;
  std::size_t nbits_ = 0;
};

}  // namespace pdfink_test
