// The engine's DEFLATE decoder against zlib's inflate on the same streams, in
// one run. zlib is linked into this benchmark only; the product has none.
//
//   inflate_bench [REPEATS]
//
// For each data set: the compressed size, the median time of REPEATS runs
// (default 15) of each decoder, throughput in MB of output per second, and the ratio
// (above 1: the engine's decoder is faster).
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "pdfink/inflate.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Page content as Chromium writes it: matrices, paths, colours, text runs.
Bytes PageContent(std::size_t size, std::mt19937& rng) {
  auto num = [&](int max) {
    const int v = static_cast<int>(rng() % (max * 100));
    return std::to_string(v / 100) + (v % 100 ? "." + std::to_string(v % 100) : "");
  };
  std::string s;
  while (s.size() < size) {
    switch (rng() % 6) {
      case 0: s += "q\n1 0 0 -1 0 792 cm\n" + num(612) + " " + num(792) + " " + num(200) + " " + num(40) + " re\nf\n"; break;
      case 1: s += num(1) + " " + num(1) + " " + num(1) + " rg\n/G3 gs\n"; break;
      case 2: s += "BT\n/F4 " + num(20) + " Tf\n1 0 0 -1 " + num(612) + " " + num(792) + " Tm\n[<0012001300140015> -" + num(300) + " <00160017>] TJ\nET\n"; break;
      case 3: s += num(612) + " " + num(792) + " m\n" + num(612) + " " + num(792) + " l\nS\n"; break;
      case 4: s += "Q\n"; break;
      default: s += "/X" + std::to_string(rng() % 9) + " Do\n"; break;
    }
  }
  s.resize(size);
  return Bytes(s.begin(), s.end());
}

Bytes Prose(std::size_t size, std::mt19937& rng) {
  static const char* words[] = {"the", "of", "and", "a", "to", "in", "is", "you", "that", "it", "he", "was", "for",
                                "on", "are", "as", "with", "his", "they", "ink", "page", "content", "document",
                                "measurement", "Chromium", "printing", "rendering", "stream", "object"};
  std::string s;
  while (s.size() < size) {
    s += words[rng() % (sizeof words / sizeof *words)];
    s += rng() % 12 ? " " : ".\n";
  }
  s.resize(size);
  return Bytes(s.begin(), s.end());
}

Bytes Random(std::size_t size, std::mt19937& rng) {
  Bytes b(size);
  for (auto& c : b) c = static_cast<std::uint8_t>(rng());
  return b;
}

Bytes Runs(std::size_t size, std::mt19937& rng) {
  Bytes b;
  while (b.size() < size) b.insert(b.end(), 1 + rng() % 300, static_cast<std::uint8_t>(rng() % 4));
  b.resize(size);
  return b;
}

// Raw DEFLATE, as inside a FlateDecode stream once the two-byte zlib header
// and the Adler-32 trailer are taken off: neither decoder then spends anything
// on the checksum (ours never reads it; zlib would verify it).
Bytes Compress(const Bytes& raw, int level) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  Bytes out(deflateBound(&z, raw.size()));
  z.next_in = const_cast<Bytef*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// zlib's inflate on a raw stream into a buffer of the right size.
bool ZlibInflateRaw(const Bytes& in, Bytes& out) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  return rc == Z_STREAM_END && z.total_out == out.size();
}

// Median of repeats runs, in seconds.
template <typename F>
double MedianSeconds(int repeats, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < repeats; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::nth_element(t.begin(), t.begin() + t.size() / 2, t.end());
  return t[t.size() / 2];
}

struct Set {
  std::string name;
  std::vector<Bytes> raw;  // one or many streams
  std::vector<Bytes> z;
};

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  std::mt19937 rng(20260514);
  std::vector<Set> sets;
  auto add = [&](const std::string& name, std::vector<Bytes> raw, int level) {
    Set s{name, std::move(raw), {}};
    for (const Bytes& r : s.raw) s.z.push_back(Compress(r, level));
    sets.push_back(std::move(s));
  };
  add("page content, 8 MB, level 6", {PageContent(8 << 20, rng)}, 6);
  add("page content, 8 MB, level 1", {PageContent(8 << 20, rng)}, 1);
  add("page content, 2000 x 4 KB, level 6", [&] {
    std::vector<Bytes> v;
    for (int i = 0; i < 2000; ++i) v.push_back(PageContent(4096, rng));
    return v;
  }(), 6);
  add("prose, 8 MB, level 9", {Prose(8 << 20, rng)}, 9);
  add("runs, 8 MB, level 6", {Runs(8 << 20, rng)}, 6);
  add("random (stored), 8 MB, level 6", {Random(8 << 20, rng)}, 6);

  std::printf("%-36s %10s %10s %12s %12s %7s\n", "data set", "raw MB", "zip MB", "engine MB/s", "zlib MB/s", "ratio");
  double sumRatioLog = 0;
  for (const Set& s : sets) {
    std::size_t rawBytes = 0, zBytes = 0;
    for (std::size_t i = 0; i < s.raw.size(); ++i) {
      rawBytes += s.raw[i].size();
      zBytes += s.z[i].size();
    }
    // Both decode every stream whole into a buffer that already has the room.
    std::vector<Bytes> ours(s.raw.size());
    for (std::size_t i = 0; i < s.raw.size(); ++i) ours[i].reserve(s.raw[i].size());
    const double tOurs = MedianSeconds(repeats, [&] {
      for (std::size_t i = 0; i < s.z.size(); ++i) {
        ours[i].clear();
        if (!pdfink::Inflate(s.z[i].data(), s.z[i].size(), ours[i])) std::abort();
      }
    });
    std::vector<Bytes> theirs(s.raw.size());
    for (std::size_t i = 0; i < s.raw.size(); ++i) theirs[i].resize(s.raw[i].size());
    const double tZlib = MedianSeconds(repeats, [&] {
      for (std::size_t i = 0; i < s.z.size(); ++i) {
        if (!ZlibInflateRaw(s.z[i], theirs[i])) std::abort();
      }
    });
    for (std::size_t i = 0; i < s.raw.size(); ++i)
      if (ours[i] != s.raw[i] || theirs[i] != s.raw[i]) {
        std::printf("%s: output differs\n", s.name.c_str());
        return 1;
      }
    const double ratio = tZlib / tOurs;
    sumRatioLog += std::log(ratio);
    std::printf("%-36s %10.2f %10.2f %12.0f %12.0f %7.2f\n", s.name.c_str(), rawBytes / 1e6, zBytes / 1e6,
                rawBytes / tOurs / 1e6, rawBytes / tZlib / 1e6, ratio);
  }
  std::printf("geometric mean ratio (zlib time / engine time): %.2f  [zlib %s]\n",
              std::exp(sumRatioLog / static_cast<double>(sets.size())), zlibVersion());
  return 0;
}
