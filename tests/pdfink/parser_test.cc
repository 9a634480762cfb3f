#include "pdfink/parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using pdfink::ByteView;
using pdfink::ObjPtr;
using pdfink::ObjType;

ByteView View(const std::string& s) { return ByteView{reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

std::string Escaped(const std::string& bytes) {
  std::string s;
  for (unsigned char c : bytes) {
    if (c >= 32 && c < 127) {
      s += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      s += buf;
    }
  }
  return s;
}

// A compact rendering of a parsed value: "<none>" for the parser's nothing,
// kw:WORD for keywords, (bytes) for strings, with \xNN for unprintable bytes.
std::string Show(const ObjPtr& o) {
  if (!o) return "<none>";
  char buf[64];
  switch (o->type) {
    case ObjType::Null: return "null";
    case ObjType::Bool: return o->boolean ? "true" : "false";
    case ObjType::Number: std::snprintf(buf, sizeof buf, "%g", o->number); return buf;
    case ObjType::String: return "(" + Escaped(o->text) + ")";
    case ObjType::Name: return "/" + Escaped(o->text);
    case ObjType::Keyword: return "kw:" + Escaped(o->text);
    case ObjType::Ref: return std::to_string(o->refNum) + " " + std::to_string(o->refGen) + " R";
    case ObjType::Array: {
      std::string s = "[";
      for (std::size_t i = 0; i < o->items.size(); ++i) s += (i ? " " : "") + Show(o->items[i]);
      return s + "]";
    }
    case ObjType::Dict:
    case ObjType::Stream: {
      std::string s = "<<";
      for (const auto& [k, v] : o->dict) s += "/" + k + " " + Show(v) + " ";
      return s + ">>";
    }
  }
  return "?";
}

std::string ParseValueText(const std::string& in) {
  std::size_t pos = 0;
  return Show(pdfink::ParseValue(View(in), pos, 0));
}

TEST(Parser, Values) {
  const std::pair<const char*, const char*> cases[] = {
      {"[1 2 R 3]", "[1 2 R 3]"},
      {"[1 2 3]", "[1 2 3]"},
      {"[1 -2 R]", "[1 -2 kw:R]"},
      {"[1 1000000000 R]", "[1 1e+09 kw:R]"},
      {"[1 2 %c\n R]", "[1 2 R]"},
      {"[1 2 Rx]", "[1 2 kw:Rx]"},
      {"<< /A 1 0 R /B [ /X ] >>", "<</A 1 0 R /B [/X] >>"},
      {"<< 1 /A 2 >>", "<</A 2 >>"},
      {"<< /A /B /A 3 >>", "<</A 3 >>"},
      {"<< /A 1 > /B 2 >>", "<</A 1 /B 2 >>"},
      {"<< /A [1 2", "<</A [1 2] >>"},
      {"/A#20B", "/A B"},
      {"/A#2G", "/A#2G"},
      {"/A#2", "/A#2"},
      {"/", "/"},
      {"(a\\053b)", "(a+b)"},
      {"(a(b)c)", "(a(b)c)"},
      {"(ab", "(ab)"},
      {"(a\\\nb\\\r\nc\\n\\)\\q)", "(abc\\x0A)q)"},
      {"(\\0012\\777)", "(\\x012\\xFF)"},
      {"<41 4>", "(A@)"},
      {"<4g1>", "(A)"},
      {"true", "true"},
      {"True", "kw:True"},
      {"null", "null"},
      {"1.5.2", "1.5"},
      {"1e3", "1000"},
      {"-", "0"},
      {"+.5", "0.5"},
      {") 5", "5"},
      {"% only a comment", "<none>"},
      {"", "<none>"},
      {"ab\x01" "cd", "kw:ab\\x01cd"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ParseValueText(in), want) << in;
}

TEST(Parser, PositionAfterLookAhead) {
  // A number not followed by "gen R" leaves the position right after it.
  std::string in = "12 0 obj";
  std::size_t pos = 0;
  EXPECT_EQ(Show(pdfink::ParseValue(View(in), pos, 0)), "12");
  EXPECT_EQ(pos, 2u);
  // A reference leaves it after the R.
  in = "7 0 R /Next";
  pos = 0;
  EXPECT_EQ(Show(pdfink::ParseValue(View(in), pos, 0)), "7 0 R");
  EXPECT_EQ(pos, 5u);
  // ParseObject never folds a reference.
  pos = 0;
  EXPECT_EQ(Show(pdfink::ParseObject(View(in), pos, 0)), "7");
}

TEST(Parser, NumbersReadAsStrtodReadsThem) {
  // Plain decimals take a shortcut; every value must still be strtod's, bit
  // for bit, and everything else must still reach strtod.
  const char* tokens[] = {"0", "-0", "+7", "612", "792.", ".5", "-.25", "0.1", "0.3", "123.456", "-841.89",
                          "999999999999999", "9999999999999999", "0.000000000000001", "1234567.12345678",
                          "00000000000000012", "1e3", "1.5.2", "-", "+", ".", "12-3", "0x10", "-nan", "4e-400"};
  for (const char* t : tokens) {
    const std::string in = t;
    std::size_t pos = 0;
    ObjPtr o = pdfink::ParseObject(View(in), pos, 0);
    ASSERT_TRUE(o && o->type == ObjType::Number) << t;
    const double want = std::strtod(t, nullptr);
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(o->number)) << t;
    } else {
      EXPECT_EQ(std::memcmp(&o->number, &want, sizeof want), 0) << t << ": " << o->number << " vs " << want;
    }
    EXPECT_EQ(pos, in.size()) << t;
  }
}

TEST(Parser, DepthLimit) {
  // Above depth 64 nothing is parsed and only white-space is consumed.
  std::string in = "  [1]";
  std::size_t pos = 0;
  EXPECT_EQ(pdfink::ParseObject(View(in), pos, 65), nullptr);
  EXPECT_EQ(pos, 2u);
  // At depth 64 the array is read but its elements would be deeper.
  pos = 0;
  EXPECT_EQ(Show(pdfink::ParseObject(View(in), pos, 64)), "[]");
  EXPECT_EQ(pos, 3u);

  // 100 nested arrays: the 65th level down is re-read one level higher, and
  // the parse still ends at the end of the input.
  std::string deep = std::string(100, '[') + std::string(100, ']');
  pos = 0;
  ObjPtr top = pdfink::ParseObject(View(deep), pos, 0);
  ASSERT_TRUE(top);
  int depth = 0;
  for (ObjPtr o = top; o && o->type == ObjType::Array && !o->items.empty(); o = o->items[0]) ++depth;
  EXPECT_EQ(depth, 64);
}

TEST(Parser, NestedNumbersBeforeArraysParseOnce) {
  // "1 [" and "1 0 [" at every level: the look-ahead for "gen R" must not
  // parse the nested arrays (that doubles the work per level).
  std::string in;
  for (int i = 0; i < 60; ++i) in += i % 2 ? "[1 0 " : "[1 ";
  in += std::string(60, ']');
  std::size_t pos = 0;
  ObjPtr top = pdfink::ParseValue(View(in), pos, 0);
  ASSERT_TRUE(top);
  EXPECT_EQ(pos, in.size());
  int depth = 0;
  for (ObjPtr o = top; o && o->type == ObjType::Array; o = o->items.back()) ++depth;
  EXPECT_EQ(depth, 60);
}

}  // namespace
