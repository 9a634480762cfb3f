// A page that replaces the built-ins the engine's scripts could reach for, with ones that
// lie or throw: every route gives what the same page gives without the replacements, and
// the page is never called by anyone but itself.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/capture/capture_checks.h"
#include "tests/support/conversion.h"
#include "tests/support/fixture_server.h"
#include "tests/support/pdf_tools.h"

using namespace vtrx_test;
using vtrx_capture::Contains;
using vtrx_capture::LineAfter;
using vtrx_capture::PdfLinks;
using vtrx_capture::ReadJson;
using vtrx_capture::ReadPng;

namespace {

class ReplacedBuiltinsTest : public ::testing::Test {
 protected:
  FixtureServer server_;
  ConversionSandbox box_;
};

// What a conversion of replaced_builtins.html gave, in a form two runs can be compared by.
struct Outcome {
  std::string log;                   // the lines that tell the engine's readings
  std::string output;                // the document's size, links, and the picture's pixel
  nlohmann::json parseInfo;          // without the console
  std::vector<std::string> console;  // the page's console messages
};

// The end of the line after marker, up to the first cut (a timing that differs by run).
std::string Reading(const std::string& log, const std::string& marker, const std::string& cut = "") {
  std::string line = LineAfter(log, marker);
  if (!cut.empty()) line = line.substr(0, line.find(cut));
  return line.empty() ? "" : marker + line + "\n";
}

std::string Rounded(double v) { return std::to_string(std::lround(v)); }

Outcome Read(const Conversion& run, const std::string& format) {
  Outcome o;
  const std::string& out = run.result.out;
  // The scroll run's summary after its wait for frames: "N steps to the lowest observed element".
  const std::string summary = LineAfter(out, "[PdfClient] Lazy scroll: ");
  o.log = Reading(out, "[PdfClient] Lazy-image scroll ") +
          (summary.empty() ? "" : summary.substr(summary.find(" ms, ") + 5) + "\n") +
          Reading(out, "[PdfClient] PDF content height: ") + Reading(out, "[PdfClient] PNG content height: ") +
          Reading(out, "[PdfClient] bbox ") + Reading(out, "[PdfClient] fitWideContent: ") +
          Reading(out, "[PdfClient] Isolated element size: ") +
          Reading(out, "[PdfClient] Content-end marker placed: ") +
          Reading(out, "[PdfClient] Content end (ink): ", " [read");
  if (format == "png") {
    const std::vector<std::pair<int, int>> points = {{100, 100}, {100, 1500}, {100, 2190}};
    const auto png = ReadPng(run.output, points);
    o.output = "png " + std::to_string(png.width) + "x" + std::to_string(png.height) + "\n";
    for (size_t i = 0; i < png.pixels.size(); ++i)
      o.output += std::to_string(points[i].second) + ": " + std::to_string(png.pixels[i].r) + "," +
                  std::to_string(png.pixels[i].g) + "," + std::to_string(png.pixels[i].b) + "\n";
  } else {
    const PdfInfo info = ReadPdfInfo(run.output);
    o.output = "pdf " + std::to_string(info.pages) + " pages of " + Rounded(info.width_pt) + "x" +
               Rounded(info.height_pt) + "\n";
    for (const auto& l : PdfLinks(run.output))
      o.output += std::to_string(l.page) + " " + l.uri + " " + Rounded(l.x0) + "," + Rounded(l.y0) + "," +
                  Rounded(l.x1) + "," + Rounded(l.y1) + "\n";
  }
  const auto json = ReadJson(run.json_path);
  if (json.is_object()) {
    o.parseInfo = json.value("parseInfo", nlohmann::json());
    for (const auto& m : json.value("console", nlohmann::json::array()))
      if (m.is_object() && m.contains("message")) o.console.push_back(m["message"]);
  }
  return o;
}

TEST_F(ReplacedBuiltinsTest, EveryRouteGivesWhatThePageGivesWithItsOwnBuiltIns) {
  // The page is over 4000 px tall, its observed picture about 2100 px down, below a
  // hidden green block that its button shows.
  const std::string common = R"("conversionDelay": 0, "buildParseInfo": true, "clickElementsSelectors": ["#more"],)"
                             R"( "hiddenWebElementsSelectors": ["#banner"])";
  struct Case {
    std::string name, format, settings;
    std::string shows;                 // a part of the outcome that tells the route did its work
    std::vector<std::string> foreign;  // the calls the page is told of: the user's own script's
  };
  const std::vector<Case> cases = {
      {"pdf with anchors, bookmarks and a post-loading script",
       "pdf",
       R"(, "webElementsSelectors": ["h2", "#chart"], "pdfBookmarkOptionsSelectors": ["h1", "h2"],)"
       R"js( "fitWideContent": true, "postLoadingScript": "Math.max(1, 2)")js",
       "https://vtrx-bookmark.invalid/?id=1&text=Chart",
       {"foreign call: Math.max"}},
      // The shown green block, and the picture below it.
      {"png of the whole page", "png", "", "1500: 0,128,0\n2190: 0,160,80\n", {}},
      {"png of one element", "png", R"(, "visibleWebElementSelector": "#chart")", "png 300x150\n", {}},
      {"pdf of one element", "pdf", R"(, "visibleWebElementSelector": "#chart")", "size: 300x150px", {}},
      {"pdf cut at the content-end marker", "pdf", R"(, "contentEndMarker": true)", "?trail=", {}},
      {"pdf cut at the ink", "pdf", R"(, "contentEndInk": true)", "Content end (ink): page ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcomes[2];
    for (int plain = 0; plain < 2; ++plain) {
      SCOPED_TRACE(plain ? "plain" : "replaced");
      server_.ClearLog();
      Conversion run = box_.Run(server_.Url(std::string("/capture/replaced_builtins.html") + (plain ? "?plain" : "")),
                                "{" + common + R"(, "outputFormat": ")" + c.format + "\"" + c.settings + "}",
                                "out." + c.format, {"--verbose"});
      ASSERT_TRUE(run.Succeeded()) << run.Log();
      outcomes[plain] = Read(run, c.format);
      // The observer saw its picture: the scroll run went as far as it, and no further.
      if (c.settings.find("visibleWebElementSelector") == std::string::npos) {
        EXPECT_TRUE(Contains(server_.RequestLog(), "/capture/lazy_pic.png?n=replaced")) << run.Log();
        EXPECT_TRUE(Contains(outcomes[plain].log, " steps to the lowest observed element\n")) << run.Log();
      }
    }
    const Outcome& replaced = outcomes[0];
    const Outcome& plain = outcomes[1];
    EXPECT_TRUE(Contains(plain.log + plain.output, c.shows)) << plain.log << plain.output;
    EXPECT_EQ(replaced.log, plain.log);
    EXPECT_EQ(replaced.output, plain.output);
    EXPECT_EQ(replaced.parseInfo, plain.parseInfo);
    // The counters are all of the engine's the page can see.
    std::vector<std::string> told = {"counters: io,scroll,inert"};
    EXPECT_EQ(plain.console, told);
    told.insert(told.end(), c.foreign.begin(), c.foreign.end());
    EXPECT_EQ(replaced.console, told);
  }
}

}  // namespace
