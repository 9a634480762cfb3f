// The layer's JSON reader: bounded nesting, as Chromium's own, so that no text
// reaches the recursive conversions deeper than they can go.
#include <gtest/gtest.h>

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

}  // namespace
