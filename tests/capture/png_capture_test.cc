// PNG capture end to end: the size and clip of Chromium's screenshot by view
// height, scale and element, its pixels, and the failures of the route.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "capture/base64.h"
#include "tests/capture/capture_checks.h"
#include "tests/support/conversion.h"
#include "tests/support/fixture_server.h"

using namespace vtrx_test;
using vtrx_capture::Contains;
using vtrx_capture::ReadJson;
using vtrx_capture::ReadPng;

namespace {

class PngCaptureTest : public ::testing::Test {
 protected:
  FixtureServer server_;
  ConversionSandbox box_;
};

// png_page.html is 2300 px tall: blue 0-300, a 20 px magenta square at 300, red box 200 x 100 at
// (50, 2000), green 2100-2300.
TEST_F(PngCaptureTest, SizeFollowsTheViewHeightAndTheScale) {
  struct Case {
    std::string name, extra;
    int width, height;
    std::vector<std::pair<int, int>> points;
    std::vector<vtrx_capture::Rgb> colours;
    std::string line;  // the end of the content-height line
    std::string page = "/capture/png_page.html";
  };
  const vtrx_capture::Rgb blue{0, 0, 255}, red{255, 0, 0}, green{0, 128, 0}, white{255, 255, 255};
  const std::vector<Case> cases = {
      // The whole page, one pixel taller than the content.
      {"no view height, no scale", "", 1024, 2301, {{10, 10}, {100, 2050}, {10, 2050}, {10, 2250}},
       {blue, red, white, green}, "2301px\n"},
      {"scale 100 is no scale", R"(, "scale": 100)", 1024, 2301, {{100, 2050}}, {red}, "2301px\n"},
      // The top 600 px of the page, which is laid out at its full height.
      {"view height 600", R"(, "viewportHeight": 600)", 1024, 600, {{10, 10}, {10, 350}}, {blue, white},
       "2301px (will clip to 600px)\n"},
      // The whole content at one and a half times its size.
      {"scale 150", R"(, "scale": 150)", 1536, 3452, {{15, 15}, {150, 3075}, {15, 3300}}, {blue, red, green},
       "2301px\n"},
      // Shorter than the 800 px window: the shot is the content's height, not the window's.
      {"a page shorter than the window", "", 1024, 151, {{10, 10}, {10, 150}}, {blue, white}, "151px\n",
       "/html?body=%3Cbody%20style%3D%22margin%3A0%22%3E%3Cdiv%20style%3D%22height%3A150px%3Bbackground%3Argb%280%2C0%2C255%29%22%3E%3C%2Fdiv%3E"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conversion run = box_.Run(server_.Url(c.page), R"({"conversionDelay": 0, "outputFormat": "png")" + c.extra + "}",
                              "out.png", {"--verbose"});
    ASSERT_TRUE(run.Succeeded()) << run.Log();
    EXPECT_TRUE(Contains(run.result.out, "[PdfClient] Measuring page height for PNG screenshot...\n"));
    EXPECT_TRUE(Contains(run.result.out, "[PdfClient] PNG content height: " + c.line)) << run.Log();
    EXPECT_TRUE(Contains(run.result.out, "[PdfClient] PNG saved to: " + run.output + "\n"));
    const auto png = ReadPng(run.output, c.points);
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.width, c.width);
    EXPECT_NEAR(png.height, c.height, 1);
    for (size_t i = 0; i < c.points.size(); ++i) {
      const auto& p = png.pixels[i];
      EXPECT_TRUE(p.Near(c.colours[i].r, c.colours[i].g, c.colours[i].b))
          << c.points[i].first << "," << c.points[i].second << ": " << p.r << "," << p.g << "," << p.b;
    }
    EXPECT_FALSE(FileExists(run.json_path)) << "nothing to report, so no output JSON";
  }
}

TEST_F(PngCaptureTest, AnElementSelectorClipsToItsBoxWhateverTheViewHeight) {
  struct Case {
    std::string name, page, selector, extra;
    int width, height;
    vtrx_capture::Rgb colour;
    std::string bbox;
  };
  const vtrx_capture::Rgb red{255, 0, 0}, blue{0, 0, 255}, magenta{255, 0, 255};
  const std::vector<Case> cases = {
      {"box far down the page", "/capture/png_page.html", "#box", "", 200, 100, red, "bbox x=50 y=2000 w=200 h=100"},
      {"view height does not matter", "/capture/png_page.html", "#box", R"(, "viewportHeight": 300)", 200, 100, red,
       "bbox x=50 y=2000 w=200 h=100"},
      {"scaled", "/capture/png_page.html", "#box", R"(, "scale": 200)", 400, 200, red,
       "bbox x=50 y=2000 w=200 h=100"},
      // The selector holds a double quote and a backslash; the second match is not taken.
      {"quoted selector", "/capture/png_page.html", "[data-q='x\\\"y\\\\\\\\z'], #box", "", 20, 20, magenta,
       "bbox x=0 y=300 w=20 h=20"},
      // The page scrolled itself down: the element at its top is captured all the same.
      {"scrolled page", "/capture/png_scrolled.html", "#head", "", 1024, 100, red, "bbox x=0 y=0 w=1024 h=100"},
      // Above the element a 100vh hero grows with the view made tall for the element, pushing it
      // down: the box is read again before the shot.
      {"pushed down by the taller view", "/capture/png_hero.html", "#below", R"(, "viewportHeight": 50)", 1024, 100,
       blue, "bbox after resize x=0 y=151 w=1024 h=100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conversion run = box_.Run(server_.Url(c.page),
                              R"({"conversionDelay": 0, "outputFormat": "png", "visibleWebElementSelector": ")" +
                                  c.selector + "\"" + c.extra + "}",
                              "out.png", {"--verbose"});
    ASSERT_TRUE(run.Succeeded()) << run.Log();
    EXPECT_TRUE(Contains(run.result.out, "[PdfClient] Measuring bbox for selector: ")) << run.Log();
    EXPECT_TRUE(Contains(run.result.out, "[PdfClient] " + c.bbox + "\n")) << run.Log();
    EXPECT_FALSE(Contains(run.result.out, "Isolating")) << "the PNG route clips instead of isolating";
    const auto png = ReadPng(run.output, {{1, 1}, {c.width / 2, c.height / 2}, {c.width - 2, c.height - 2}});
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.width, c.width);
    EXPECT_EQ(png.height, c.height);
    // Every corner of the shot is the element's own colour.
    for (const auto& p : png.pixels)
      EXPECT_TRUE(p.Near(c.colour.r, c.colour.g, c.colour.b)) << p.r << "," << p.g << "," << p.b;
  }
}

TEST_F(PngCaptureTest, AWindowTallHeroKeepsTheWindowHeightAndTheContentBelowIt) {
  // png_hero.html: a 100vh red hero, then blue 100 px and green 700 px. Made as tall as the
  // content, the view would stretch the hero over all of it: the page is shot in its 800 px
  // window instead, the content below the window taken beyond it.
  const vtrx_capture::Rgb red{255, 0, 0}, blue{0, 0, 255}, green{0, 128, 0};
  Conversion run = box_.Run(server_.Url("/capture/png_hero.html"), R"({"conversionDelay": 0, "outputFormat": "png"})",
                            "out.png", {"--verbose"});
  ASSERT_TRUE(run.Succeeded()) << run.Log();
  EXPECT_TRUE(Contains(run.result.out, "[PdfClient] PNG content height: 1601px\n")) << run.Log();
  EXPECT_TRUE(
      Contains(run.result.out, "[PdfClient] The page grew to 2401px in the 1601px view; capturing it in a 800px window\n"))
      << run.Log();
  const std::vector<std::pair<int, int>> points = {{10, 10}, {10, 795}, {10, 805}, {10, 895}, {10, 905}, {10, 1595}};
  const std::vector<vtrx_capture::Rgb> colours = {red, red, blue, blue, green, green};
  const auto png = ReadPng(run.output, points);
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.width, 1024);
  EXPECT_EQ(png.height, 1601);
  for (size_t i = 0; i < points.size(); ++i)
    EXPECT_TRUE(png.pixels[i].Near(colours[i].r, colours[i].g, colours[i].b))
        << points[i].second << ": " << png.pixels[i].r << "," << png.pixels[i].g << "," << png.pixels[i].b;
}

// The shot's view is the page's secret: it hears no resize of it, and a page that draws for
// its window is captured as that window draws it.
TEST_F(PngCaptureTest, APageIsShotAsItsWindowDrawsItAndHearsNothingOfTheShot) {
  struct Case {
    std::string name, page;
    int height;
    std::vector<std::pair<int, int>> points;
    std::vector<vtrx_capture::Rgb> colours;
  };
  const vtrx_capture::Rgb bar{30, 110, 200}, ground{235, 235, 235}, white{255, 255, 255}, red{255, 0, 0},
      green{0, 128, 0}, blue{0, 0, 255}, yellow{255, 200, 0};
  const std::vector<Case> cases = {
      // A chart 440 px tall, 55% of the 800 px window, drawn again on resize, above 30 px of
      // text: its bars stand on its bottom, with no band left blank under them.
      {"a chart drawn for its window", "/capture/png_chart.html", 471,
       {{60, 439}, {60, 100}, {520, 60}, {60, 441}, {700, 200}},
       {bar, ground, bar, white, white}},
      // Four 500 px sections: the whole page, in a view taller than the window.
      {"a page taller than its window", "/capture/png_tall_counts.html", 2001,
       {{10, 10}, {10, 750}, {10, 1250}, {10, 1995}},
       {red, green, blue, yellow}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conversion run = box_.Run(server_.Url(c.page), R"({"conversionDelay": 0, "outputFormat": "png"})", "out.png");
    ASSERT_TRUE(run.Succeeded()) << run.Log();
    const auto png = ReadPng(run.output, c.points);
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.width, 1024);
    EXPECT_EQ(png.height, c.height);
    for (size_t i = 0; i < c.points.size(); ++i)
      EXPECT_TRUE(png.pixels[i].Near(c.colours[i].r, c.colours[i].g, c.colours[i].b))
          << c.points[i].first << "," << c.points[i].second << ": " << png.pixels[i].r << "," << png.pixels[i].g
          << "," << png.pixels[i].b;
    const auto json = ReadJson(run.json_path);
    ASSERT_TRUE(json.is_object() && json["console"].is_array()) << run.Log();
    std::string console;
    for (const auto& m : json["console"]) console += m["message"].get<std::string>() + "\n";
    EXPECT_FALSE(Contains(console, "resize heard")) << console;
    EXPECT_FALSE(Contains(console, "smaller than its view")) << console;
    if (c.page == "/capture/png_chart.html") {
      EXPECT_EQ(console, "chart drawn 600x440\n");
    }
  }
}

// png_plans.html: two 300 x 200 floor plans, an object at 30 px and an embed at 280 px (dark
// walls, a green room on the left, an orange one on the right, each tiled with 10,000 shapes),
// and a purple legend in an iframe at 500 px: 580 px in all. Shorter than its window, the page
// is shot while it stands for its measurement, which hid its frames from Chromium's drawing.
TEST_F(PngCaptureTest, AShortPagesFramesAreDrawnInItsShot) {
  FixtureServer cdn;  // another origin, as a CDN's
  struct Case {
    std::string name, query, line;
    int height;
    bool heldRoute;  // shot after the measurement, the page running
  };
  const std::string drawn = "[PdfClient] Drawing the shot's view once before it is captured, for its frames.\n";
  const std::vector<Case> cases = {
      // Chromium draws a frame of another origin that was hidden only from the update after
      // the one that shows it again; a shot of that first update has the plans and the legend
      // blank, the more often the longer the plans take to draw.
      {"frames of another origin", "?from=" + QueryEncode(cdn.Url("")), drawn, 581, false},
      {"frames of the page's origin", "", drawn, 581, false},
      // A chat widget added once the page has loaded, whose document never comes: it cannot
      // finish while the page stands, and the held route shoots the page instead.
      {"a frame still loading", "?widget=" + QueryEncode("/held?key=widget"),
       "[PdfClient] A frame of the page is still loading, which it cannot finish while the page stands: the PNG is "
       "shot with the page held, running.\n",
       661, true},
  };
  const vtrx_capture::Rgb walls{40, 40, 40}, green{0, 160, 80}, orange{230, 120, 0}, purple{120, 0, 160},
      white{255, 255, 255};
  const std::vector<std::pair<int, int>> points = {{5, 35},   {50, 100}, {200, 100}, {50, 380},
                                                   {200, 380}, {50, 530}, {500, 100}};
  const std::vector<vtrx_capture::Rgb> colours = {walls, green, orange, green, orange, purple, white};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conversion run = box_.Run(server_.Url("/capture/png_plans.html" + c.query),
                              R"({"conversionDelay": 0, "outputFormat": "png"})", "out.png", {"--verbose"});
    ASSERT_TRUE(run.Succeeded()) << run.Log();
    const std::string& log = run.result.out;
    EXPECT_TRUE(Contains(log, c.line)) << log;
    const size_t shot = log.find("[PdfClient] Starting Page.captureScreenshot...");
    const size_t measured = log.find("[PdfClient] PNG content height: " + std::to_string(c.height) + "px\n");
    ASSERT_NE(shot, std::string::npos) << log;
    ASSERT_NE(measured, std::string::npos) << log;
    EXPECT_EQ(shot > measured, c.heldRoute) << log;
    const auto png = ReadPng(run.output, points);
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.width, 1024);
    EXPECT_EQ(png.height, c.height);
    for (size_t i = 0; i < points.size(); ++i)
      EXPECT_TRUE(png.pixels[i].Near(colours[i].r, colours[i].g, colours[i].b))
          << points[i].first << "," << points[i].second << ": " << png.pixels[i].r << "," << png.pixels[i].g << ","
          << png.pixels[i].b;
  }
}

TEST_F(PngCaptureTest, MetadataIsReadFirstWhenParseInfoIsAsked) {
  Conversion run = box_.Run(server_.Url("/capture/png_page.html"),
                            R"({"conversionDelay": 0, "outputFormat": "png", "buildParseInfo": true})", "out.png",
                            {"--verbose"});
  ASSERT_TRUE(run.Succeeded()) << run.Log();
  const std::string& log = run.result.out;
  const size_t meta = log.find("[PdfClient] Capturing document metadata for parseInfo...");
  const size_t measure = log.find("[PdfClient] Measuring page height for PNG screenshot...");
  ASSERT_NE(meta, std::string::npos) << log;
  EXPECT_LT(meta, measure);
  const auto json = ReadJson(run.json_path);
  ASSERT_TRUE(json.is_object());
  EXPECT_EQ(json["parseInfo"]["htmlDocTitle"], "PNG Fixture");
  EXPECT_EQ(json["parseInfo"]["contentHeight"], 2301);
  EXPECT_FALSE(json.contains("error"));

  // Without parse information a console message alone is reason enough for the output JSON.
  Conversion console = box_.Run(server_.Url("/html?body=%3Cscript%3Econsole.log('from%20the%20page')%3C/script%3E"),
                                R"({"conversionDelay": 0, "outputFormat": "png"})", "out.png");
  ASSERT_TRUE(console.Succeeded()) << console.Log();
  const auto messages = ReadJson(console.json_path);
  ASSERT_TRUE(messages.is_object()) << console.Log();
  EXPECT_FALSE(messages.contains("parseInfo"));
  ASSERT_EQ(messages["console"].size(), 1u) << messages.dump();
  EXPECT_EQ(messages["console"][0]["message"], "from the page");
}

TEST_F(PngCaptureTest, FailuresEndTheConversionWithTheirMessage) {
  struct Case {
    std::string name, selector, output, message;  // an empty message: the write failure for the output path
    std::string page = "/capture/png_page.html";
  };
  const std::string notFound = "Element with the specified selector could not be found.";
  const std::string limits = " px; Chromium captures at most 8000000 px a side and 500000000 pixels.";
  const std::string tall = "<body style=\"margin:0\"><div style=\"height:9000000px\"></div>";
  const std::vector<Case> cases = {
      {"no match", "#nothing", "out.png", notFound},
      {"zero height", "#flat", "out.png", notFound},
      {"invalid selector", "!!bad", "out.png", notFound},
      // The output path names a folder: the file cannot be written, and the folder stays.
      {"output is a folder", "", "../folder.png", ""},
      // Pages that Chromium cannot show or capture whole end with the reason, not with Chromium.
      {"a page taller than a view", "", "out.png",
       "The page is too large for a PNG: 1024 x 9000001 px from a view 1024 x 9000001" + limits, HtmlPage(tall)},
      {"an element below the tallest view", "#low", "out.png",
       "The page is too large for a PNG: 1024 x 10 px from a view 1024 x 9000011" + limits,
       HtmlPage(tall + "<div id=\"low\" style=\"height:10px\"></div>")},
      {"more pixels than a capture holds", "", "out.png",
       "The page is too large for a PNG: 1024 x 600001 px from a view 1024 x 600001" + limits,
       HtmlPage("<body style=\"margin:0\"><div style=\"height:600000px\"></div>")},
  };
  ASSERT_EQ(mkdir(box_.Path("folder.png").c_str(), 0755), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string jsonPath = box_.Path(c.name + ".json");
    std::string cfg = R"({"conversionDelay": 0, "outputFormat": "png", "outputJsonFile": ")" + jsonPath + "\"";
    if (!c.selector.empty()) cfg += R"(, "visibleWebElementSelector": ")" + c.selector + "\"";
    Conversion run = box_.Run(server_.Url(c.page), cfg + "}", c.output);
    const std::string message =
        c.message.empty() ? "Failed to write output file: " + run.output + " (Is a directory)" : c.message;
    EXPECT_EQ(run.result.exit_code, 1) << run.Log();
    EXPECT_TRUE(Contains(run.result.out, "ERROR: [PdfClient] " + message + "\n")) << run.Log();
    if (!c.message.empty()) {
      EXPECT_FALSE(FileExists(run.output));
    }
    const auto json = ReadJson(jsonPath);
    ASSERT_TRUE(json.is_object()) << run.Log();
    EXPECT_EQ(json["error"], message);
  }
}

TEST(Base64DecodeTest, SkipsForeignBytesAndStopsAtPadding) {
  EXPECT_EQ(Base64Decode("aGVsbG8gd29ybGQ="), "hello world");
  EXPECT_EQ(Base64Decode("aGVs\nbG8g\r\nd29y bGQ="), "hello world");
  EXPECT_EQ(Base64Decode("+/+/"), "\xfb\xff\xbf");
  EXPECT_EQ(Base64Decode("-_aGk="), "hi") << "URL-safe letters are not in the alphabet";
  EXPECT_EQ(Base64Decode("aGk=aGk="), "hi") << "decoding stops at the first padding";
  EXPECT_EQ(Base64Decode("aGkh"), "hi!");
  EXPECT_EQ(Base64Decode("aGkhQ"), "hi!") << "leftover bits are dropped";
  EXPECT_EQ(Base64Decode(""), "");
}

}  // namespace
