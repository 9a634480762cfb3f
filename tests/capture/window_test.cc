// The window a page is shown in without a set view height: realistic while the page loads
// and is prepared, with the content measured apart from it.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "tests/capture/capture_checks.h"
#include "tests/support/conversion.h"
#include "tests/support/fixture_server.h"
#include "tests/support/pdf_tools.h"

using namespace vtrx_test;
using vtrx_capture::Contains;
using vtrx_capture::ReadJson;
using vtrx_capture::ReadPng;

namespace {

class WindowTest : public ::testing::Test {
 protected:
  // The page as a PDF or a PNG, at once, with its output JSON.
  Conversion Convert(const std::string& page, const std::string& format) {
    return box_.Run(server_.Url(page), R"({"conversionDelay": 0, "outputFormat": ")" + format + "\"}",
                    "out." + format);
  }

  FixtureServer server_;
  ConversionSandbox box_;
};

TEST_F(WindowTest, APageThatHidesItsHeaderInATinyWindowKeepsIt) {
  // The header drops its title while it is not wholly in the window, and ignores the change
  // that follows for 50 ms: a single frame in a tiny window would leave it without its title.
  struct Case {
    std::string name, query, format;
    bool shortened;  // a PDF of one sheet, shortened to the content
  };
  const std::vector<Case> cases = {
      {"a long page", "?h=3000", "pdf", false},
      // Shorter than its window: its own height is read in a 1 px view, where the page never renders.
      {"a short page", "?h=100", "pdf", true},
      {"a long page's PNG", "?h=3000", "png", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conversion run = box_.Run(server_.Url("/capture/pinned_header.html" + c.query),
                              R"({"conversionDelay": 0, "outputFormat": ")" + c.format + "\"}", "out." + c.format);
    ASSERT_TRUE(run.Succeeded()) << run.Log();
    if (c.format == "png") {
      // With its title the grey header reaches 50 px down; pinned, it ends about 20 px down.
      const auto png = ReadPng(run.output, {{5, 50}});
      ASSERT_TRUE(png.ok);
      EXPECT_TRUE(png.pixels[0].Near(200, 200, 200)) << png.pixels[0].r << "," << png.pixels[0].g;
      continue;
    }
    EXPECT_TRUE(Contains(PdfText(run.output), "Pinned Header Title")) << PdfText(run.output);
    const PdfInfo info = ReadPdfInfo(run.output);
    if (c.shortened) {
      EXPECT_EQ(info.pages, 1);
      EXPECT_LT(info.height_pt, 200);
    } else {
      EXPECT_NEAR(info.height_pt, 841.89, 2.0);
    }
  }
}

TEST_F(WindowTest, AShortPageIsNeitherHiddenNorFrozenWhileItsHeightIsRead) {
  // The page logs every visibilitychange, freeze and resume it is told of, turns red while
  // hidden, and writes its state into its text at beforeprint.
  for (const std::string format : {"pdf", "png"}) {
    SCOPED_TRACE(format);
    Conversion run = Convert("/capture/visibility.html", format);
    ASSERT_TRUE(run.Succeeded()) << run.Log();
    const std::string console = ReadFile(run.json_path);
    EXPECT_TRUE(Contains(console, "loaded: visible")) << console;
    EXPECT_FALSE(Contains(console, "page event")) << console;
    if (format == "png") {
      const auto png = ReadPng(run.output, {{500, 5}});
      ASSERT_TRUE(png.ok);
      EXPECT_TRUE(png.pixels[0].Near(255, 255, 255)) << png.pixels[0].r << "," << png.pixels[0].g;
      EXPECT_LT(png.height, 200) << "the capture is as tall as the content";
      continue;
    }
    EXPECT_TRUE(Contains(console, "at beforeprint: visible")) << console;
    EXPECT_TRUE(Contains(PdfText(run.output), "STATE visible EVENTS none")) << PdfText(run.output);
    const PdfInfo info = ReadPdfInfo(run.output);
    EXPECT_EQ(info.pages, 1);
    EXPECT_LT(info.height_pt, 100) << "the sheet is shortened to the content";
  }
}

TEST_F(WindowTest, AShortPageIsMeasuredInATinyViewThatItNeverSees) {
  // The page has a sticky footer (a body at least 100vh tall) and tells in its console every
  // size that its resize handlers, timer, animation frames, message loop and observers see.
  for (const std::string format : {"pdf", "png"}) {
    SCOPED_TRACE(format);
    Conversion run = Convert("/capture/window_sizes.html", format);
    ASSERT_TRUE(run.Succeeded()) << run.Log();
    const nlohmann::json json = ReadJson(run.json_path);
    ASSERT_TRUE(json.is_object() && json["console"].is_array()) << run.Log();
    std::map<std::string, std::set<std::string>> seen;  // who: sizes
    std::string console;
    bool printing = false;  // what the print's own layout shows the page is the print's
    for (const auto& m : json["console"]) {
      const std::string text = m["message"];
      console += text + "\n";
      printing = printing || Contains(text, "at beforeprint");
      std::istringstream words(text);
      std::string verb, who, size;
      if (!printing && words >> verb >> who >> size && verb == "sees") seen[who].insert(size);
    }
    EXPECT_FALSE(Contains(console, "page event")) << console;
    // The window the page is shown in, and for a PNG the view it is captured in.
    std::set<std::string> windows = {format == "pdf" ? "1024x1448" : "1024x800"};
    if (format == "png") {
      const auto png = ReadPng(run.output);
      ASSERT_TRUE(png.ok);
      EXPECT_EQ(png.height, 191) << "as tall as the content";
      const std::string capture = "1024x" + std::to_string(png.height);
      windows.insert(capture);
      // The page's loops run on after it was measured: they see the view of the capture.
      for (const char* who : {"timer", "frame", "message", "resize"})
        EXPECT_TRUE(seen[who].count(capture)) << who << " in:\n" << console;
    } else {
      EXPECT_TRUE(Contains(console, "at beforeprint: visible")) << console;
      const PdfInfo info = ReadPdfInfo(run.output);
      EXPECT_EQ(info.pages, 1);
      EXPECT_NEAR(info.height_pt, 0.775104 * 191 * 0.75, 2.0) << "the sheet holds the content, not the window";
    }
    for (const auto& [who, sizes] : seen)
      for (const std::string& size : sizes) EXPECT_TRUE(windows.count(size)) << who << " saw " << size << ":\n" << console;
    EXPECT_FALSE(seen["timer"].empty() || seen["frame"].empty() || seen["intersection"].empty()) << console;

    // As Chromium's own window, the window is at least as large as the view it shows.
    ASSERT_NE(console.rfind("outer "), std::string::npos) << console;
    std::istringstream line(console.substr(console.rfind("outer ")));
    std::string outer, outerSize, inner, innerSize;
    line >> outer >> outerSize >> inner >> innerSize;
    int ow = 0, oh = 0, iw = 0, ih = 0;
    ASSERT_EQ(std::sscanf(outerSize.c_str(), "%dx%d", &ow, &oh), 2) << console;
    ASSERT_EQ(std::sscanf(innerSize.c_str(), "%dx%d", &iw, &ih), 2) << console;
    EXPECT_GE(ow, iw);
    EXPECT_GE(oh, ih);
  }
}

}  // namespace
