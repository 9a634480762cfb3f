#include "pdfink/inflate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <set>
#include <string>
#include <vector>

#include "tests/pdfink/deflate_writer.h"
#include "tests/support/process.h"

namespace {

using pdfink::Inflate;
using pdfink::kInflateOutputCap;
using pdfink_test::DeflateWriter;
using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

bool Decode(const Bytes& in, Bytes& out) { return Inflate(in.data(), in.size(), out); }

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool IsPrefix(const Bytes& part, const Bytes& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// Streams from zlib itself (Python's standard library): every block type and
// level, raw and zlib-wrapped, decoded whole, cut short, and with bytes after
// the end.
TEST(Inflate, DecodesWhatZlibWrites) {
  vtrx_test::TempDir dir;
  auto r = vtrx_test::RunCommand({"python3", std::string(VTRX_SOURCE_DIR) + "/tests/pdfink/zlib_cases.py", dir.path()});
  ASSERT_EQ(r.exit_code, 0) << r.err;

  std::set<int> firstBlockTypes;
  int streams = 0;
  for (const std::string& name : ListDir(dir.path())) {
    if (name.size() < 2 || name.compare(name.size() - 2, 2, ".z") != 0) continue;
    SCOPED_TRACE(name);
    ++streams;
    const Bytes raw = ToBytes(vtrx_test::ReadFile(dir.File(name.substr(0, name.find("__")) + ".raw")));
    const Bytes z = ToBytes(vtrx_test::ReadFile(dir.File(name)));
    const bool wrapped = name.find("_zlib") != std::string::npos || name.find("__flushes") != std::string::npos;

    Bytes out;
    ASSERT_TRUE(Decode(z, out));
    ASSERT_TRUE(out == raw);
    firstBlockTypes.insert((z[wrapped ? 2 : 0] >> 1) & 3);

    // Whatever follows the final block plays no part: a wrong Adler-32, more bytes.
    Bytes tail = z;
    if (wrapped) tail[tail.size() - 1] ^= 0xFF;
    tail.insert(tail.end(), {0xDE, 0xAD, 0xBE, 0xEF});
    Bytes tailOut;
    EXPECT_TRUE(Decode(tail, tailOut));
    EXPECT_TRUE(tailOut == raw);

    // Cut inside the compressed data: false, and what was decoded is kept.
    const std::size_t body = z.size() - (wrapped ? 4 : 0);
    for (std::size_t cut : {body - 1, body * 2 / 3, body / 3}) {
      if (cut <= (wrapped ? 2u : 0u)) continue;
      Bytes part;
      EXPECT_FALSE(Inflate(z.data(), cut, part)) << "cut at " << cut;
      EXPECT_TRUE(IsPrefix(part, raw)) << "cut at " << cut;
    }
  }
  EXPECT_GT(streams, 300);
  EXPECT_EQ(firstBlockTypes, (std::set<int>{0, 1, 2}));  // stored, fixed and dynamic all met
}

TEST(Inflate, StreamCutLateKeepsWhatWasDecoded) {
  // 1000 fixed-code literals, cut 3 bytes before the end: every literal
  // before the cut is kept.
  DeflateWriter w;
  const auto codes = DeflateWriter::Canonical(DeflateWriter::FixedLitLengths());
  w.Bits(1, 1);
  w.Bits(1, 2);
  for (int i = 0; i < 1000; ++i) w.Code(codes['a' + i % 26], 8);
  w.Code(codes[256], 7);
  Bytes z = w.Bytes();
  Bytes out;
  EXPECT_FALSE(Inflate(z.data(), z.size() - 3, out));
  EXPECT_GT(out.size(), 990u);
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 'a' + i % 26);
}

struct EdgeCase {
  const char* what;
  Bytes in;
  bool ok;
  std::string out;
};

TEST(Inflate, HandMadeStreams) {
  const EdgeCase cases[] = {
      {"empty input", {}, false, ""},
      {"final fixed block cut before its end code", {0x03}, false, ""},
      {"complete empty fixed block", {0x03, 0x00}, true, ""},
      {"empty final stored block", {0x01, 0x00, 0x00, 0xFF, 0xFF}, true, ""},
      {"stored block", {0x01, 0x02, 0x00, 0xFD, 0xFF, 'h', 'i'}, true, "hi"},
      {"stored NLEN not the complement of LEN", {0x01, 0x02, 0x00, 0xFD, 0xFE, 'h', 'i'}, false, ""},
      {"stored block longer than the input", {0x01, 0x03, 0x00, 0xFC, 0xFF, 'h', 'i'}, false, ""},
      {"stored header cut short", {0x01, 0x02, 0x00}, false, ""},
      {"block type 3", {0x07, 0x00}, false, ""},
      {"non-final stored block and nothing after it", {0x00, 0x01, 0x00, 0xFE, 0xFF, 'x'}, false, "x"},
      {"zlib header, then a stored block", {0x78, 0x01, 0x01, 0x01, 0x00, 0xFE, 0xFF, 'z'}, true, "z"},
      // 08 1D passes the header test (0x081D is a multiple of 31) although the
      // stream is raw: the two bytes are skipped, and the rest is no valid stream.
      {"raw stream that looks like a zlib header", {0x08, 0x1D, 0x00, 0xE2, 0xFF, 'a', 'b'}, false, ""},
  };
  for (const EdgeCase& c : cases) {
    Bytes out;
    EXPECT_EQ(Decode(c.in, out), c.ok) << c.what;
    EXPECT_EQ(std::string(out.begin(), out.end()), c.out) << c.what;
  }
}

// A fixed block: the literals, then each (length symbol, extra, distance code, extra).
struct Match {
  int lengthSymbol, lengthExtra, lengthExtraBits, distSymbol, distExtra, distExtraBits;
};
Bytes FixedBlock(const std::string& literals, const std::vector<Match>& matches, bool endOfBlock = true) {
  DeflateWriter w;
  const auto codes = DeflateWriter::Canonical(DeflateWriter::FixedLitLengths());
  const auto lens = DeflateWriter::FixedLitLengths();
  w.Bits(1, 1);
  w.Bits(1, 2);
  for (char c : literals) w.Code(codes[static_cast<std::uint8_t>(c)], lens[static_cast<std::uint8_t>(c)]);
  for (const Match& m : matches) {
    w.Code(codes[m.lengthSymbol], lens[m.lengthSymbol]);
    w.Bits(m.lengthExtra, m.lengthExtraBits);
    w.Code(m.distSymbol, 5);
    w.Bits(m.distExtra, m.distExtraBits);
  }
  if (endOfBlock) w.Code(codes[256], 7);
  return w.Bytes();
}

TEST(Inflate, MatchesCopyFromBehind) {
  Bytes out;
  // Length 258 (symbol 285) at distance 1 after one literal: 259 equal bytes.
  ASSERT_TRUE(Decode(FixedBlock("x", {{285, 0, 0, 0, 0, 0}}), out));
  EXPECT_EQ(std::string(out.begin(), out.end()), std::string(259, 'x'));

  // Length 10 (symbol 264) at distance 3: the pattern repeats.
  out.clear();
  ASSERT_TRUE(Decode(FixedBlock("abc", {{264, 0, 0, 2, 0, 0}}), out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "abcabcabcabca");

  // Length 24 (symbol 270, extra 1) at distance 9 (symbol 6, extra 0): a
  // word-wise copy whose source overlaps its destination.
  out.clear();
  ASSERT_TRUE(Decode(FixedBlock("123456789", {{270, 1, 2, 6, 0, 2}}), out));
  std::string expect = "123456789";
  while (expect.size() < 9 + 24) expect += expect[expect.size() - 9];
  EXPECT_EQ(std::string(out.begin(), out.end()), expect);

  // A distance past the start of the output fails and keeps the literal.
  out.clear();
  EXPECT_FALSE(Decode(FixedBlock("q", {{257, 0, 0, 1, 0, 0}}), out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "q");

  // Bytes already in the output count as history.
  out.assign({'m', 'n'});
  ASSERT_TRUE(Decode(FixedBlock("", {{257, 0, 0, 1, 0, 0}}), out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "mnmnm");

  // Literal/length symbols 286 and 287 exist in the fixed code but mean nothing.
  out.clear();
  EXPECT_FALSE(Decode(FixedBlock("ok", {{286, 0, 0, 0, 0, 0}}), out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "ok");
}

// A dynamic block with symbols a (97), end (256), length 3 (257) and the
// given distance code lengths, coding "a", then a match of 3 at distance 1.
Bytes DynamicBlock(const std::vector<int>& dist, const std::vector<int>& litOverride = {}) {
  std::vector<int> lit(258, 0);
  lit[97] = 2;
  lit[256] = 2;
  lit[257] = 1;
  for (std::size_t i = 0; i + 1 < litOverride.size(); i += 2) lit[litOverride[i]] = litOverride[i + 1];
  DeflateWriter w;
  w.DynamicHeader(true, lit, dist);
  const auto lc = DeflateWriter::Canonical(lit);
  const auto dc = DeflateWriter::Canonical(dist);
  w.Code(lc[97], lit[97]);
  w.Code(lc[257], lit[257]);
  if (dist[0]) w.Code(dc[0], dist[0]);
  w.Code(lc[256], lit[256]);
  return w.Bytes();
}

TEST(Inflate, DynamicTables) {
  Bytes out;
  // One distance code of length 1 is incomplete but allowed.
  ASSERT_TRUE(Decode(DynamicBlock({1}), out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "aaaa");

  // Two distance codes of lengths 1 and 2 leave a gap: refused.
  out.clear();
  EXPECT_FALSE(Decode(DynamicBlock({1, 2}), out));
  EXPECT_TRUE(out.empty());

  // No distance code at all is allowed; the first match then fails.
  out.clear();
  EXPECT_FALSE(Decode(DynamicBlock({0}), out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "a");

  // An over-subscribed literal/length code, and one without an end-of-block code.
  out.clear();
  EXPECT_FALSE(Decode(DynamicBlock({1}, {98, 1}), out));
  EXPECT_FALSE(Decode(DynamicBlock({1}, {256, 0}), out));
  EXPECT_TRUE(out.empty());
}

TEST(Inflate, OutputIsCappedAt128MiB) {
  // The cap counts what out holds, so a prefilled vector puts the limit close by.
  Bytes out;
  out.reserve(kInflateOutputCap + 1024);
  out.resize(kInflateOutputCap - 1);
  EXPECT_TRUE(Decode({0x01, 0x01, 0x00, 0xFE, 0xFF, 'x'}, out));  // ends exactly at the cap
  EXPECT_EQ(out.size(), kInflateOutputCap);
  out.resize(kInflateOutputCap - 1);
  EXPECT_FALSE(Decode({0x01, 0x02, 0x00, 0xFD, 0xFF, 'x', 'y'}, out));  // one byte past: refused whole
  EXPECT_EQ(out.size(), kInflateOutputCap - 1);

  // Compressed blocks may end one symbol past the cap; the next symbol fails.
  EXPECT_TRUE(Decode(FixedBlock("x", {}), out));
  EXPECT_EQ(out.size(), kInflateOutputCap);
  EXPECT_FALSE(Decode(FixedBlock("y", {}), out));
  EXPECT_EQ(out.size(), kInflateOutputCap + 1);
  out.clear();  // capacity kept: the bomb below costs no reallocation

  // A bomb: 160 KB of matches that would expand to 129 MiB.
  std::vector<int> lit(286, 0);
  lit[0] = 1;
  lit[256] = 2;
  lit[285] = 2;
  DeflateWriter w;
  w.DynamicHeader(true, lit, {1});
  const auto lc = DeflateWriter::Canonical(lit);
  w.Code(lc[0], 1);
  for (std::size_t n = 0; n < (129u << 20) / 258; ++n) {
    w.Code(lc[285], 2);
    w.Code(0, 1);
  }
  w.Code(lc[256], 2);
  EXPECT_FALSE(Decode(w.Bytes(), out));
  EXPECT_GT(out.size(), kInflateOutputCap);
  EXPECT_LE(out.size(), kInflateOutputCap + 258);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0; }));
}

}  // namespace
