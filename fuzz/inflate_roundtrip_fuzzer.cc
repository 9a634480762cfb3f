// libFuzzer target: the DEFLATE decoder against zlib's compressor (linked into
// this fuzzer only). The first two bytes choose the raw or zlib form, the level,
// the strategy and where to flush; the rest is compressed and must decode to
// itself exactly, and every cut of the stream must decode to a prefix of it.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pdfink/inflate.h"

namespace {

std::vector<std::uint8_t> Compress(const std::uint8_t* data, std::size_t size, bool raw, int level, int strategy,
                                   std::size_t flushEvery, int flushKind) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, raw ? -15 : 15, 8, strategy) != Z_OK) std::abort();
  // Room for the whole stream, each flush adding a few bytes.
  std::vector<std::uint8_t> out(deflateBound(&z, size) + 64 + (size / flushEvery + 2) * 16);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  std::size_t pos = 0;
  int rc = Z_OK;
  do {
    const std::size_t n = std::min(flushEvery, size - pos);
    z.next_in = const_cast<Bytef*>(data + pos);
    z.avail_in = static_cast<uInt>(n);
    pos += n;
    rc = deflate(&z, pos == size ? Z_FINISH : flushKind);
    if (rc != Z_OK && rc != Z_STREAM_END) std::abort();
  } while (pos < size);
  if (rc != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool raw = data[0] & 1;
  const int level = (data[0] >> 1) % 10;
  static const int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  const int strategy = kStrategies[(data[0] >> 5) % 5];
  const std::size_t flushEvery = data[1] < 16 ? size : 1 + data[1] * 7;
  const int flushKind = data[1] & 1 ? Z_SYNC_FLUSH : Z_FULL_FLUSH;
  const std::uint8_t* body = data + 2;
  const std::size_t bodySize = size - 2;

  const std::vector<std::uint8_t> z = Compress(body, bodySize, raw, level, strategy, flushEvery, flushKind);
  // A raw stream whose first two bytes pass the zlib header test is read as
  // zlib on purpose; zlib's encoder never writes such a start, but skip it.
  if (raw && z.size() > 1 && (z[0] & 0x0F) == 8 && ((z[0] << 8) | z[1]) % 31 == 0) return 0;

  std::vector<std::uint8_t> out;
  if (!pdfink::Inflate(z.data(), z.size(), out)) std::abort();
  if (out.size() != bodySize || (bodySize && std::memcmp(out.data(), body, bodySize) != 0)) std::abort();

  // Cut streams: false or true, but only ever a prefix of the data.
  for (std::size_t cut : {z.size() / 3, z.size() / 2, z.size() - std::min<std::size_t>(z.size(), raw ? 1 : 5)}) {
    out.clear();
    pdfink::Inflate(z.data(), cut, out);
    if (out.size() > bodySize || (!out.empty() && std::memcmp(out.data(), body, out.size()) != 0)) std::abort();
  }
  return 0;
}
