#include "common/text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>

#include "tests/support/process.h"

namespace {

TEST(Utf8ToWide, DecodesByLeadByteWithoutValidating) {
  struct Case {
    std::string in;
    std::wstring want;
  } cases[] = {
      {"a\xC3\xA9", {L'a', 0xE9}},
      {"\xC3", {0x03}},                         // cut short: the bits that are there
      {"\xE2\x82\xAC", {0x20AC}},
      {"\xF0\x9F\x98\x80", {0x1F600}},
      {"\x80\x41", {0x01}},                    // a stray continuation byte leads a two-byte form
      {"\xC0\x80", {0x00}},                    // overlong form passes through
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToWide(c.in), c.want) << c.in;
}

TEST(WideToUtf8, EncodesByValueAndRoundTrips) {
  EXPECT_EQ(WideToUtf8(std::wstring{0x1F600}), "\xF0\x9F\x98\x80");
  EXPECT_EQ(WideToUtf8(std::wstring{0xE9}), "\xC3\xA9");
  EXPECT_EQ(WideToUtf8(std::wstring{0xD800}), "\xED\xA0\x80");  // a surrogate, unchecked
  const std::string text = "Grüße, 東京 \xF0\x9F\x98\x80 / plain";
  EXPECT_EQ(WideToUtf8(Utf8ToWide(text)), text);
}

TEST(TryParseInt, FollowsStoiAndLeavesOutputOnFailure) {
  struct Case {
    const char* in;
    bool ok;
    int want;
  } cases[] = {
      {" 42abc", true, 42}, {"12px", true, 12},         {"-7", true, -7},
      {"+3", true, 3},      {"2147483647", true, INT_MAX}, {"-2147483648", true, INT_MIN},
      {"4294967296", false, 0}, {"2147483648", false, 0}, {"abc", false, 0},
      {"", false, 0},       {"  ", false, 0},           {"-", false, 0},
      {"0x10", true, 0},
  };
  for (const auto& c : cases) {
    int out = 555;
    EXPECT_EQ(TryParseInt(c.in, &out), c.ok) << c.in;
    EXPECT_EQ(out, c.ok ? c.want : 555) << c.in;
  }
}

TEST(TryParseDouble, FollowsStodAndLeavesOutputOnFailure) {
  struct Case {
    const char* in;
    bool ok;
    double want;
  } cases[] = {
      {"2.5cm", true, 2.5}, {" -1e3", true, -1000}, {"0x1p4", true, 16},
      {".5", true, 0.5},    {"1e999", false, 0},    {"1e-999", false, 0},
      {"abc", false, 0},    {"", false, 0},
  };
  for (const auto& c : cases) {
    double out = 555;
    EXPECT_EQ(TryParseDouble(c.in, &out), c.ok) << c.in;
    EXPECT_EQ(out, c.ok ? c.want : 555) << c.in;
  }
  double out = 0;
  ASSERT_TRUE(TryParseDouble("inf", &out));
  EXPECT_TRUE(std::isinf(out));
  ASSERT_TRUE(TryParseDouble("nan", &out));
  EXPECT_TRUE(std::isnan(out));
}

TEST(JsonEscape, EscapesControlBytesQuotesAndBackslashesOnly) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {"say \"hi\" \\ there", "say \\\"hi\\\" \\\\ there"},
      {std::string("\x08\x1b\x00", 3), "\\u0008\\u001b\\u0000"},
      {"</script> \x7f caf\xC3\xA9", "</script> \x7f caf\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonEscape(c.in), c.want);
}

TEST(FormatNumber, UsesSixSignificantDigits) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {{595.28, "595.28"}, {0.75, "0.75"}, {1e-7, "1e-07"}, {1234567, "1.23457e+06"},
               {841.889999, "841.89"}, {-0.0, "-0"}, {100, "100"}};
  for (const auto& c : cases) EXPECT_EQ(FormatNumber(c.in), c.want);
}

// A host application may run under a locale with a decimal comma; numbers stay in the "C" form.
TEST(Numbers, IndependentOfTheProcessLocale) {
  vtrx_test::TempDir dir;
  const auto made = vtrx_test::RunCommand({"localedef", "-i", "de_DE", "-f", "UTF-8", dir.File("de_DE.UTF-8")});
  setenv("LOCPATH", dir.path().c_str(), 1);
  if (made.exit_code != 0 || !std::setlocale(LC_ALL, "de_DE.UTF-8")) {
    unsetenv("LOCPATH");
    GTEST_SKIP() << "no German locale can be built here";
  }
  char check[16];
  std::snprintf(check, sizeof check, "%g", 2.5);
  const std::string printed = check;
  const std::string formatted = FormatNumber(595.28);
  double parsed = 0, comma = 0;
  const bool ok = TryParseDouble("2.5", &parsed) && TryParseDouble("2,5", &comma);
  std::setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
  ASSERT_EQ(printed, "2,5") << "the locale is active";
  EXPECT_EQ(formatted, "595.28");
  EXPECT_TRUE(ok);
  EXPECT_EQ(parsed, 2.5);
  EXPECT_EQ(comma, 2.0);
}

}  // namespace
