// The layer's JSON reader: bounded nesting, as Chromium's own, so that no text
// reaches the recursive conversions deeper than they can go.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cef/src/json_convert.h"
#include "include/cef_parser.h"

namespace {

std::string Nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Json, NestingStopsAtTwoHundredLevelsWithAReason) {
  struct Case {
    std::string text;
    std::string error;  // "" when the text parses
  } cases[] = {
      {Nested(200), ""},
      {"{\"a\":" + Nested(199) + "}", ""},
      {Nested(201), "JSON nested deeper than 200 levels"},
      {"{\"a\":" + Nested(200) + "}", "JSON nested deeper than 200 levels"},
      {Nested(1000000), "JSON nested deeper than 200 levels"},
      // The place of a syntax error, never the text around it.
      {"{\n  \"password\": \"secret\",\n}", "JSON syntax error at line 3, column 1"},
      {"", "JSON syntax error at line 1, column 1"},
      {"[1e999]", "JSON number out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    CefString error;
    CefRefPtr<CefValue> v = CefParseJSONAndReturnError(c.text, JSON_PARSER_RFC, error);
    EXPECT_EQ(error.ToString(), c.error);
    EXPECT_EQ(v == nullptr, !c.error.empty());
    EXPECT_EQ(CefParseJSON(c.text, JSON_PARSER_RFC) == nullptr, !c.error.empty());
    // What parses is written back the same, however deep.
    if (v) {
      EXPECT_EQ(CefWriteJSON(v, JSON_WRITER_DEFAULT).ToString(), c.text);
    }
  }
}

// The scan that lets a plain DevTools answer pass unread takes a text exactly when a
// strict reader does, or does once the text's strings are repaired (and then says so):
// every text one byte away from a few samples.
TEST(Json, ScanTakesWhatAStrictReaderTakes) {
  const std::vector<std::string> samples = {
      R"({"a":[1,-2.5,0,1e5,true,false,null],"b":{"c":"x\"\\\/\b\f\n\r\t\u00e9"},"d":[]})",
      "{\"s\":\"\\ud83d\\ude00 \\ud800 \\udc00 \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"}",
      "[{}, [ ] ,\"\" , -0.5E+3]",
      // A long run of plain text, passed by words: a special byte in any place of one.
      R"(["ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"])",
  };
  const std::string alphabet = "{}[]\":,\\-.0e+u tnfad\x01\x7f\xC3\xA9\xED\xA0\xFF";
  size_t texts = 0, taken = 0, repaired = 0;
  const auto check = [&](const std::string& t) {
    ++texts;
    const cefimpl::JsonSpan span = cefimpl::ScanJsonValue(t.data(), t.size(), 8);
    const bool whole = span.valid && t.find_first_not_of(" \t\n\r", span.end) == std::string::npos;
    std::string fixed;
    const bool changed = cefimpl::RepairJsonStrings(t.data(), t.size(), &fixed);
    const bool strict = nlohmann::json::accept(t);
    const bool lenient = strict || (changed && nlohmann::json::accept(fixed));
    EXPECT_EQ(whole && !span.needs_repair, strict) << t;
    EXPECT_EQ(whole, lenient) << t;
    if (whole && span.needs_repair) {
      EXPECT_TRUE(changed) << t;
    }
    taken += whole;
    repaired += whole && span.needs_repair;
  };
  for (const std::string& sample : samples) {
    for (size_t at = 0; at <= sample.size(); ++at) {
      if (at < sample.size()) check(std::string(sample).erase(at, 1));
      for (char c : alphabet) {
        check(std::string(sample).insert(at, 1, c));
        if (at < sample.size()) check(std::string(sample).replace(at, 1, 1, c));
      }
    }
  }
  // Both sides were seen plenty.
  EXPECT_GT(taken, texts / 10);
  EXPECT_GT(repaired, 10u);
  EXPECT_LT(taken, texts);
}

TEST(Json, ScanBoundsNestingAndLeavesDoubtfulNumbersToTheReader) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {Nested(8), true},
      {"{\"a\":" + Nested(7) + "}", true},
      {Nested(9), false},
      {"{\"a\":" + Nested(8) + "}", false},
      {"[1e99,-1.5E-99]", true},
      // A reader may refuse these (1e999 does not fit); the scan does not decide.
      {"[1e999]", false},
      {"[1e-999]", false},
      {"[" + std::string(32, '1') + "]", true},
      {"[" + std::string(33, '1') + "]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const cefimpl::JsonSpan span = cefimpl::ScanJsonValue(c.text.data(), c.text.size(), 8);
    EXPECT_EQ(span.valid, c.valid);
    if (c.valid) {
      EXPECT_EQ(span.end, c.text.size());
    }
  }
}

}  // namespace
