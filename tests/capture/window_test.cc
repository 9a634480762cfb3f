// The window a page is shown in without a set view height: realistic while the page loads
// and is prepared, with the content measured apart from it.
#include <gtest/gtest.h>

#include "tests/capture/capture_checks.h"
#include "tests/support/conversion.h"
#include "tests/support/fixture_server.h"
#include "tests/support/pdf_tools.h"

using namespace vtrx_test;
using vtrx_capture::Contains;
using vtrx_capture::ReadPng;

namespace {

class WindowTest : public ::testing::Test {
 protected:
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
    Conversion run = box_.Run(server_.Url("/capture/visibility.html"),
                              R"({"conversionDelay": 0, "outputFormat": ")" + format + "\"}", "out." + format);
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

}  // namespace
