#include "pdfink/inflate.h"

#include <algorithm>
#include <bit>
#include <cstring>

// Table-driven decoding: one look-up resolves a whole code (codes longer than
// the root width go through a second-level table), a 64-bit bit buffer is
// refilled eight bytes at a time and matches are copied a word at a time. The
// results are those of the plain bit-by-bit canonical decoder: same output, same
// faults, same partial output on failure.
//
// Near the end of the input the buffer is topped up with virtual zero bytes;
// a symbol that needed any of them is a truncated stream and fails before it
// writes anything.

namespace pdfink {
namespace {

constexpr int kMaxCodeBits = 15;
constexpr int kLitRootBits = 11;
constexpr int kDistRootBits = 8;
constexpr int kCodeLenRootBits = 7;
constexpr std::size_t kMaxMatch = 258;
// Word-wise copies may write up to 15 bytes past a match; keep that much room.
constexpr std::size_t kCopySlack = 16;
constexpr std::size_t kRoomPerSymbol = kMaxMatch + kCopySlack;

// Table sizes: the root table plus, at worst, one full-size second-level table
// per symbol.
constexpr std::size_t kLitTableSize = (1u << kLitRootBits) + 288 * (1u << (kMaxCodeBits - kLitRootBits));
constexpr std::size_t kDistTableSize = (1u << kDistRootBits) + 32 * (1u << (kMaxCodeBits - kDistRootBits));
constexpr std::size_t kCodeLenTableSize = 1u << kCodeLenRootBits;

// Table entry: bits 0-4 bits to drop, 8-11 extra bits (of a link: the second
// level's width), 12-14 kind, 16-31 value (literal, base length or distance,
// code-length symbol, or the second level's offset).
enum Kind : std::uint32_t { kValue = 0, kLength = 1, kEndOfBlock = 2, kInvalid = 3, kLink = 4 };

constexpr std::uint32_t MakeEntry(Kind kind, std::uint32_t value, std::uint32_t extra) {
  return (value << 16) | (static_cast<std::uint32_t>(kind) << 12) | (extra << 8);
}
constexpr std::uint32_t kInvalidEntry = MakeEntry(kInvalid, 0, 0);
constexpr std::uint32_t EntryKind(std::uint32_t e) { return (e >> 12) & 7; }
constexpr std::uint32_t EntryExtra(std::uint32_t e) { return (e >> 8) & 15; }
constexpr std::uint32_t EntryDrop(std::uint32_t e) { return e & 31; }
constexpr std::uint32_t EntryValue(std::uint32_t e) { return e >> 16; }

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                         193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::uint8_t kCodeLenOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// What each symbol means, before its code length is known.
struct SymbolEntries {
  std::uint32_t lit[288];
  std::uint32_t dist[32];
  std::uint32_t codeLen[19];
  constexpr SymbolEntries() : lit(), dist(), codeLen() {
    for (std::uint32_t s = 0; s < 256; ++s) lit[s] = MakeEntry(kValue, s, 0);
    lit[256] = MakeEntry(kEndOfBlock, 0, 0);
    for (int s = 257; s < 286; ++s) lit[s] = MakeEntry(kLength, kLengthBase[s - 257], kLengthExtra[s - 257]);
    lit[286] = lit[287] = kInvalidEntry;  // they have codes in the fixed table but mean nothing
    for (int s = 0; s < 30; ++s) dist[s] = MakeEntry(kValue, kDistBase[s], kDistExtra[s]);
    dist[30] = dist[31] = kInvalidEntry;
    for (std::uint32_t s = 0; s < 19; ++s) codeLen[s] = MakeEntry(kValue, s, 0);
  }
};
constexpr SymbolEntries kSymbols;

struct ByteReversal {
  std::uint8_t table[256];
  constexpr ByteReversal() : table() {
    for (int i = 0; i < 256; ++i) {
      int r = 0;
      for (int b = 0; b < 8; ++b) r |= ((i >> b) & 1) << (7 - b);
      table[i] = static_cast<std::uint8_t>(r);
    }
  }
};
constexpr ByteReversal kReversed;

// The low `bits` bits of code in reverse order (bits <= 16).
std::uint32_t ReverseBits(std::uint32_t code, int bits) {
  const std::uint32_t r = (static_cast<std::uint32_t>(kReversed.table[code & 0xFF]) << 8) | kReversed.table[(code >> 8) & 0xFF];
  return r >> (16 - bits);
}

// Builds the decoding table of a canonical code. Result: 0 when the code is
// complete or has no symbol at all (every look-up then fails), greater than 0
// when incomplete (the number of 15-bit codes left free), less than 0 when
// over-subscribed (the table is then not built). rootBits is the widest root
// table wanted; it returns the width used (narrower when every code is shorter,
// unless narrow is false), which look-ups must then use.
int BuildHuffman(std::uint32_t* table, std::size_t capacity, int& rootBits, const std::uint16_t* lengths, int n,
                 const std::uint32_t* symbols, bool narrow = true) {
  std::uint16_t count[kMaxCodeBits + 1] = {};
  for (int s = 0; s < n; ++s) ++count[lengths[s]];
  // The root table is no wider than the longest code: a short code (as in a
  // stream of tiny blocks) then costs a small table to build, not 2^rootBits.
  int longest = 1;
  for (int len = 1; len <= kMaxCodeBits; ++len)
    if (count[len]) longest = len;
  if (narrow) rootBits = std::min(rootBits, longest);
  const std::size_t rootSize = std::size_t{1} << rootBits;
  int left = 1;
  for (int len = 1; len <= kMaxCodeBits; ++len) {
    left = left * 2 - count[len];
    if (left < 0) return left;
  }
  // A complete code fills every entry; only gaps need the invalid mark.
  if (left > 0) std::fill(table, table + rootSize, kInvalidEntry);
  if (count[0] == n) return 0;

  // Symbols in code order (by length, then symbol), with their canonical codes.
  std::uint16_t offset[kMaxCodeBits + 2] = {};
  for (int len = 1; len <= kMaxCodeBits; ++len) offset[len + 1] = offset[len] + count[len];
  std::uint16_t sorted[288];
  for (int s = 0; s < n; ++s)
    if (lengths[s] != 0) sorted[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);
  const int codes = n - count[0];
  std::uint32_t codeOf[288];
  std::uint8_t lenOf[288];
  {
    std::uint32_t code = 0;
    int i = 0;
    for (int len = 1; len <= kMaxCodeBits; ++len, code <<= 1)
      for (int k = 0; k < count[len]; ++k, ++i) {
        codeOf[i] = code++;
        lenOf[i] = static_cast<std::uint8_t>(len);
      }
  }

  std::size_t nextSub = rootSize;
  std::uint32_t subPrefix = ~0u;
  std::size_t subBase = 0;
  int subBits = 0;
  for (int i = 0; i < codes; ++i) {
    const int len = lenOf[i];
    const std::uint32_t code = codeOf[i];
    const std::uint32_t symbol = symbols[sorted[i]];
    if (len <= rootBits) {
      const std::uint32_t e = symbol | static_cast<std::uint32_t>(len);
      for (std::size_t j = ReverseBits(code, len); j < rootSize; j += std::size_t{1} << len) table[j] = e;
      continue;
    }
    // Longer codes share a second-level table per root prefix; codes with one
    // prefix are consecutive in code order and the last is the longest.
    const std::uint32_t prefix = code >> (len - rootBits);
    if (prefix != subPrefix) {
      subPrefix = prefix;
      int maxLen = len;
      for (int j = i + 1; j < codes && (codeOf[j] >> (lenOf[j] - rootBits)) == prefix; ++j) maxLen = lenOf[j];
      subBits = maxLen - rootBits;
      subBase = nextSub;
      const std::size_t subSize = std::size_t{1} << subBits;
      if (subBase + subSize > capacity) return -1;  // cannot happen with the sizes above
      nextSub += subSize;
      if (left > 0) std::fill(table + subBase, table + subBase + subSize, kInvalidEntry);
      table[ReverseBits(prefix, rootBits)] =
          MakeEntry(kLink, static_cast<std::uint32_t>(subBase), static_cast<std::uint32_t>(subBits)) |
          static_cast<std::uint32_t>(rootBits);
    }
    const int subLen = len - rootBits;
    const std::uint32_t e = symbol | static_cast<std::uint32_t>(subLen);
    for (std::size_t j = ReverseBits(code & ((1u << subLen) - 1), subLen); j < (std::size_t{1} << subBits);
         j += std::size_t{1} << subLen)
      table[subBase + j] = e;
  }
  return left;
}

struct Decoder {
  const std::uint8_t* in;
  std::size_t size;
  std::size_t pos;          // next byte to load into the bit buffer
  std::uint64_t bitbuf;     // least significant bit first
  unsigned bitcount;        // valid bits in bitbuf, virtual ones included
  unsigned overrun;         // virtual zero bytes loaded past the end of the input
  std::vector<std::uint8_t>* out;
  std::size_t outPos;       // bytes of out in use; out's size is its room
  std::size_t cap;          // output beyond this fails (one symbol may end past it)
  bool overCap;             // the call failed on the cap
  std::uint32_t lit[kLitTableSize];
  std::uint32_t dist[kDistTableSize];
  std::uint32_t codeLen[kCodeLenTableSize];
};

// Tops the bit buffer up to at least 56 bits.
inline void Refill(const std::uint8_t* in, std::size_t size, std::size_t& pos, std::uint64_t& bitbuf,
                   unsigned& bitcount, unsigned& overrun) {
  if (size - pos >= 8) {
    std::uint64_t w;
    std::memcpy(&w, in + pos, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    bitbuf |= w << bitcount;
    const unsigned bytes = (63 - bitcount) >> 3;
    pos += bytes;
    bitcount += bytes << 3;
    return;
  }
  while (bitcount <= 56) {
    if (pos < size)
      bitbuf |= static_cast<std::uint64_t>(in[pos++]) << bitcount;
    else
      ++overrun;
    bitcount += 8;
  }
}

inline void Refill(Decoder& d) { Refill(d.in, d.size, d.pos, d.bitbuf, d.bitcount, d.overrun); }

// True when bits that lie past the end of the input have been used.
inline bool Overran(unsigned bitcount, unsigned overrun) { return bitcount < overrun * 8; }

inline std::uint32_t TakeBits(std::uint64_t& bitbuf, unsigned& bitcount, unsigned n) {
  const std::uint32_t v = static_cast<std::uint32_t>(bitbuf & ((std::uint64_t{1} << n) - 1));
  bitbuf >>= n;
  bitcount -= n;
  return v;
}

// Needs at least 15 bits in the buffer.
inline std::uint32_t DecodeSymbol(std::uint64_t& bitbuf, unsigned& bitcount, const std::uint32_t* table,
                                  int rootBits) {
  std::uint32_t e = table[bitbuf & ((1u << rootBits) - 1)];
  if (EntryKind(e) == kLink) {
    bitbuf >>= rootBits;
    bitcount -= rootBits;
    e = table[EntryValue(e) + (bitbuf & ((1u << EntryExtra(e)) - 1))];
  }
  bitbuf >>= EntryDrop(e);
  bitcount -= EntryDrop(e);
  return e;
}

// Gives out room for `need` more bytes past outPos: first the capacity reserved
// up front, then doubling, but never far past the output cap.
void Grow(std::vector<std::uint8_t>& out, std::size_t outPos, std::size_t need, std::size_t cap) {
  const std::size_t want = outPos + need;
  if (out.size() >= want) return;
  const std::size_t ceiling = std::max(cap + kRoomPerSymbol + 1, want);
  const std::size_t next = out.capacity() > want ? out.capacity() : out.size() * 2;
  out.resize(std::min(std::max(want, next), ceiling));
}

// One compressed block up to and including its end-of-block symbol. The usual
// root widths are compile-time constants (kWideRoots), which keeps the masks
// out of the hot loop; narrower tables take the general form.
template <bool kWideRoots>
bool InflateCodesWith(Decoder& d, const std::uint32_t* lit, int litRootBits, const std::uint32_t* dist,
                      int distRootBits) {
  const int litRoot = kWideRoots ? kLitRootBits : litRootBits;
  const int distRoot = kWideRoots ? kDistRootBits : distRootBits;
  // Locals, so that byte stores into the output cannot be taken to alias them.
  const std::uint8_t* const in = d.in;
  const std::size_t size = d.size;
  std::size_t pos = d.pos;
  std::uint64_t bitbuf = d.bitbuf;
  unsigned bitcount = d.bitcount;
  unsigned overrun = d.overrun;
  std::vector<std::uint8_t>& outVec = *d.out;
  std::size_t outPos = d.outPos;
  std::uint8_t* out = outVec.data();
  std::size_t room = outVec.size();
  const std::size_t cap = d.cap;
  bool ok = false;

  for (;;) {
    if (room - outPos < kRoomPerSymbol) {
      Grow(outVec, outPos, kRoomPerSymbol, cap);
      out = outVec.data();
      room = outVec.size();
    }
    // 56 bits cover the longest symbol: 15 + 5 length bits, 15 + 13 distance bits.
    Refill(in, size, pos, bitbuf, bitcount, overrun);
    const std::uint32_t e = DecodeSymbol(bitbuf, bitcount, lit, litRoot);
    if (overrun && Overran(bitcount, overrun)) break;
    if (outPos > cap) {
      d.overCap = true;
      break;
    }
    const std::uint32_t kind = EntryKind(e);
    if (kind == kValue) {
      out[outPos++] = static_cast<std::uint8_t>(EntryValue(e));
      // A second literal without another refill while the buffer allows.
      if (bitcount >= kMaxCodeBits) {
        const std::uint32_t e2 = lit[bitbuf & ((1u << litRoot) - 1)];
        if (EntryKind(e2) == kValue && !(overrun && bitcount - EntryDrop(e2) < overrun * 8) &&
            outPos <= cap) {
          bitbuf >>= EntryDrop(e2);
          bitcount -= EntryDrop(e2);
          out[outPos++] = static_cast<std::uint8_t>(EntryValue(e2));
        }
      }
      continue;
    }
    if (kind == kEndOfBlock) {
      ok = true;
      break;
    }
    if (kind != kLength) break;
    const std::size_t length = EntryValue(e) + TakeBits(bitbuf, bitcount, EntryExtra(e));
    const std::uint32_t de = DecodeSymbol(bitbuf, bitcount, dist, distRoot);
    if (EntryKind(de) != kValue) break;
    const std::size_t distance = EntryValue(de) + TakeBits(bitbuf, bitcount, EntryExtra(de));
    if (overrun && Overran(bitcount, overrun)) break;
    if (distance > outPos) break;

    std::uint8_t* dst = out + outPos;
    const std::uint8_t* src = dst - distance;
    std::uint8_t* const end = dst + length;
    if (distance >= 16) {
      do {
        std::memcpy(dst, src, 16);
        dst += 16;
        src += 16;
      } while (dst < end);
    } else if (distance >= 8) {
      do {
        std::memcpy(dst, src, 8);
        dst += 8;
        src += 8;
      } while (dst < end);
    } else if (distance == 1) {
      std::memset(dst, *src, length);
    } else {
      // Overlapping copy: the pattern repeats.
      for (std::size_t i = 0; i < length; ++i) dst[i] = src[i];
    }
    outPos += length;
  }

  d.pos = pos;
  d.bitbuf = bitbuf;
  d.bitcount = bitcount;
  d.overrun = overrun;
  d.outPos = outPos;
  return ok;
}

bool InflateCodes(Decoder& d, const std::uint32_t* lit, int litRoot, const std::uint32_t* dist, int distRoot) {
  if (litRoot == kLitRootBits && distRoot == kDistRootBits)
    return InflateCodesWith<true>(d, lit, litRoot, dist, distRoot);
  return InflateCodesWith<false>(d, lit, litRoot, dist, distRoot);
}

bool InflateStored(Decoder& d) {
  // Back to a byte boundary; whole bytes still in the buffer go back to the input.
  d.bitcount -= d.bitcount & 7;
  d.pos -= (d.bitcount >> 3) - d.overrun;
  d.bitbuf = 0;
  d.bitcount = 0;
  d.overrun = 0;
  if (d.size - d.pos < 4) return false;
  const std::size_t len = d.in[d.pos] | (d.in[d.pos + 1] << 8);
  const std::size_t nlen = d.in[d.pos + 2] | (d.in[d.pos + 3] << 8);
  d.pos += 4;
  if (nlen != (~len & 0xFFFF)) return false;
  if (d.size - d.pos < len) return false;
  if (d.outPos + len > d.cap) {
    d.overCap = true;
    return false;
  }
  // Appended rather than copied into zero-filled room: stored data is often
  // large and would otherwise be written twice.
  d.out->resize(d.outPos);
  d.out->insert(d.out->end(), d.in + d.pos, d.in + d.pos + len);
  d.outPos += len;
  d.pos += len;
  return true;
}

struct FixedTables {
  std::uint32_t lit[kLitTableSize];
  std::uint32_t dist[kDistTableSize];
  int litRoot = kLitRootBits;
  int distRoot = kDistRootBits;
  FixedTables() {
    std::uint16_t lengths[288];
    for (int s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    // Built once, so kept at the usual widths that the fast decoding loop uses.
    BuildHuffman(lit, kLitTableSize, litRoot, lengths, 288, kSymbols.lit, false);
    std::uint16_t distLengths[30];
    std::fill(distLengths, distLengths + 30, 5);
    // 30 codes of 5 bits leave two codes free: they decode to nothing and fail.
    BuildHuffman(dist, kDistTableSize, distRoot, distLengths, 30, kSymbols.dist, false);
  }
};

bool InflateFixed(Decoder& d) {
  // The fixed code never changes, so its tables are built once per process.
  static const FixedTables fixed;
  return InflateCodes(d, fixed.lit, fixed.litRoot, fixed.dist, fixed.distRoot);
}

bool InflateDynamic(Decoder& d) {
  if (d.bitcount < 14) Refill(d);
  const unsigned nlen = TakeBits(d.bitbuf, d.bitcount, 5) + 257;
  const unsigned ndist = TakeBits(d.bitbuf, d.bitcount, 5) + 1;
  const unsigned ncode = TakeBits(d.bitbuf, d.bitcount, 4) + 4;
  if (Overran(d.bitcount, d.overrun)) return false;
  if (nlen > 286 || ndist > 30) return false;

  std::uint16_t lengths[286 + 30] = {};
  std::uint16_t codeLenLengths[19] = {};
  for (unsigned i = 0; i < ncode; ++i) {
    if (d.bitcount < 3) Refill(d);
    codeLenLengths[kCodeLenOrder[i]] = static_cast<std::uint16_t>(TakeBits(d.bitbuf, d.bitcount, 3));
  }
  if (Overran(d.bitcount, d.overrun)) return false;
  int codeLenRoot = kCodeLenRootBits;
  if (BuildHuffman(d.codeLen, kCodeLenTableSize, codeLenRoot, codeLenLengths, 19, kSymbols.codeLen) != 0)
    return false;

  const unsigned total = nlen + ndist;
  unsigned index = 0;
  while (index < total) {
    if (d.bitcount < 7 + 7) Refill(d);
    const std::uint32_t e = DecodeSymbol(d.bitbuf, d.bitcount, d.codeLen, codeLenRoot);
    if (EntryKind(e) != kValue) return false;
    const std::uint32_t symbol = EntryValue(e);
    if (symbol < 16) {
      if (Overran(d.bitcount, d.overrun)) return false;
      lengths[index++] = static_cast<std::uint16_t>(symbol);
      continue;
    }
    std::uint16_t value = 0;
    unsigned repeat;
    if (symbol == 16) {
      if (index == 0) return false;
      value = lengths[index - 1];
      repeat = 3 + TakeBits(d.bitbuf, d.bitcount, 2);
    } else if (symbol == 17) {
      repeat = 3 + TakeBits(d.bitbuf, d.bitcount, 3);
    } else {
      repeat = 11 + TakeBits(d.bitbuf, d.bitcount, 7);
    }
    if (Overran(d.bitcount, d.overrun)) return false;
    if (index + repeat > total) return false;
    std::fill(lengths + index, lengths + index + repeat, value);
    index += repeat;
  }
  if (lengths[256] == 0) return false;

  // An incomplete code is accepted only when it has a single symbol.
  auto usable = [](int built, const std::uint16_t* l, unsigned n) {
    if (built < 0) return false;
    if (built == 0) return true;
    return std::count_if(l, l + n, [](std::uint16_t v) { return v != 0; }) == 1;
  };
  int litRoot = kLitRootBits, distRoot = kDistRootBits;
  if (!usable(BuildHuffman(d.lit, kLitTableSize, litRoot, lengths, static_cast<int>(nlen), kSymbols.lit),
              lengths, nlen))
    return false;
  if (!usable(BuildHuffman(d.dist, kDistTableSize, distRoot, lengths + nlen, static_cast<int>(ndist),
                           kSymbols.dist),
              lengths + nlen, ndist))
    return false;
  return InflateCodes(d, d.lit, litRoot, d.dist, distRoot);
}

// Shrinks out to what was decoded, however the call ends.
struct OutputTrim {
  Decoder& d;
  ~OutputTrim() { d.out->resize(d.outPos); }
};

}  // namespace

bool Inflate(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out) {
  return Inflate(data, size, out, kInflateOutputCap, nullptr);
}

bool Inflate(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out, std::size_t limit,
             bool* overLimit) {
  if (overLimit) *overLimit = false;
  if (data == nullptr || size == 0) return false;
  limit = std::min(limit, kInflateOutputCap);
  std::size_t start = 0;
  if (size > 1 && (data[0] & 0x0F) == 8 && ((data[0] << 8) | data[1]) % 31 == 0) start = 2;
  // Room for four times the input (typical content streams stay below it, so
  // their output grows only once in a while), never more than the cap allows.
  const std::size_t reserve = std::min(size, limit / 4) * 4 + kRoomPerSymbol;
  if (out.capacity() < out.size() + reserve) out.reserve(out.size() + reserve);

  Decoder d;
  d.in = data;
  d.size = size;
  d.pos = start;
  d.bitbuf = 0;
  d.bitcount = 0;
  d.overrun = 0;
  d.out = &out;
  d.outPos = out.size();
  d.cap = limit;
  d.overCap = false;
  OutputTrim trim{d};

  for (;;) {
    if (d.bitcount < 3) Refill(d);
    const bool final = TakeBits(d.bitbuf, d.bitcount, 1) != 0;
    const unsigned type = TakeBits(d.bitbuf, d.bitcount, 2);
    if (Overran(d.bitcount, d.overrun)) return false;
    bool ok = false;
    switch (type) {
      case 0: ok = InflateStored(d); break;
      case 1: ok = InflateFixed(d); break;
      case 2: ok = InflateDynamic(d); break;
      default: break;
    }
    if (!ok) {
      if (overLimit) *overLimit = d.overCap;
      return false;
    }
    if (final) return true;
  }
}

}  // namespace pdfink
