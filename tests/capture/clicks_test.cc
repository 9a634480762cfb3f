// Clicks, hiding and element isolation end to end.
#include <gtest/gtest.h>

#include "tests/capture/capture_checks.h"
#include "tests/support/conversion.h"
#include "tests/support/fixture_server.h"
#include "tests/support/pdf_tools.h"

using namespace vtrx_test;
using vtrx_capture::Contains;
using vtrx_capture::ReadJson;

namespace {

class ClicksTest : public ::testing::Test {
 protected:
  FixtureServer server_;
  ConversionSandbox box_;
};

TEST_F(ClicksTest, ClicksAndHidingSurviveABadSelectorAndQuotes) {
  // The first selector of each list is invalid; the quote and backslash selector must stay inside its literal.
  const std::string cfg = R"({"conversionDelay": 0,
      "clickElementsSelectors": ["!!bad", ".btn", "[data-q='x\"y\\\\z']", "#late"],
      "clickElementsDelayBefore": 50, "clickElementsDelayAfter": 2500,
      "hiddenWebElementsSelectors": ["::bad(", ".secret"]})";
  Conversion run = box_.Run(server_.Url("/capture/clicks.html"), cfg, "out.pdf", {"--verbose"});
  ASSERT_TRUE(run.Succeeded()) << run.Log();
  const std::string text = PdfText(run.output);
  for (const char* shown : {"CLICKED-A", "CLICKED-B", "CLICKED-QUOTE", "KEPT-TEXT"})
    EXPECT_TRUE(Contains(text, shown)) << shown << "\n" << text;
  // Its handler writes 300 ms after the click: the pause after clicks waits for it.
  EXPECT_TRUE(Contains(text, "CLICKED-LATE")) << text;
  EXPECT_FALSE(Contains(text, "SECRET")) << text;
  for (const char* line : {"[PdfClient] Waiting 50ms before clicks...\n", "[PdfClient] Clicking 4 selector(s)...\n",
                           "[PdfClient] Waiting 2500ms after clicks...\n", "[PdfClient] Hiding 2 selector(s)...\n"})
    EXPECT_TRUE(Contains(run.result.out, line)) << line << run.Log();
}

TEST_F(ClicksTest, NoClickSelectorsMeansNoWaitAndAnUpperCasePngIsAPdf) {
  const std::string cfg = R"({"conversionDelay": 0, "clickElementsDelayBefore": 5000, "clickElementsDelayAfter": 5000,
      "hiddenWebElementsSelectors": [".secret"], "outputFormat": "PNG"})";
  Conversion run = box_.Run(server_.Url("/capture/clicks.html"), cfg, "out.pdf", {"--verbose"});
  ASSERT_TRUE(run.Succeeded()) << run.Log();
  EXPECT_FALSE(Contains(run.result.out, "Waiting 5000ms")) << run.Log();
  EXPECT_FALSE(Contains(run.result.out, "Clicking")) << run.Log();
  EXPECT_TRUE(ReadPdfInfo(run.output).ok) << "the PDF route printed";
  const std::string text = PdfText(run.output);
  EXPECT_FALSE(Contains(text, "CLICKED")) << text;
  EXPECT_FALSE(Contains(text, "SECRET")) << text;
}

TEST_F(ClicksTest, WithoutPausesTheHidingStillFollowsTheClicks) {
  // The click adds a secret paragraph; the hide script, sent right after, must find it.
  const std::string cfg = R"({"conversionDelay": 0, "clickElementsSelectors": [".reveal"],
      "clickElementsDelayBefore": 0, "clickElementsDelayAfter": 0, "hiddenWebElementsSelectors": [".secret"]})";
  Conversion run = box_.Run(server_.Url("/capture/clicks.html"), cfg, "out.pdf", {"--verbose"});
  ASSERT_TRUE(run.Succeeded()) << run.Log();
  EXPECT_FALSE(Contains(run.result.out, "[PdfClient] Waiting ")) << run.Log();
  const std::string text = PdfText(run.output);
  EXPECT_TRUE(Contains(text, "REVEALED")) << text;
  EXPECT_FALSE(Contains(text, "SECRET")) << text;
  EXPECT_FALSE(Contains(text, "CLICKED")) << text;
}

TEST_F(ClicksTest, IsolationLaysTheFirstMatchOutAloneOnItsBackdrop) {
  Conversion run = box_.Run(server_.Url("/capture/isolate.html"),
                            R"({"conversionDelay": 0, "visibleWebElementSelector": ".card"})", "out.pdf",
                            {"--verbose"});
  ASSERT_TRUE(run.Succeeded()) << run.Log();
  EXPECT_TRUE(Contains(run.result.out, "[PdfClient] Isolating element for partial conversion: .card\n"));
  EXPECT_TRUE(Contains(run.result.out, "[PdfClient] Isolated element size: 300x200px\n")) << run.Log();
  const std::string text = PdfText(run.output);
  EXPECT_TRUE(Contains(text, "TARGET-TEXT")) << text;
  for (const char* gone : {"HEADER", "NAV", "SIBLING", "SECOND-CARD", "BEFORE", "FOOTER"})
    EXPECT_FALSE(Contains(text, gone)) << gone << "\n" << text;
  // One CSS px prints as 0.775104 x 0.75 pt at the automatic scale, so the 300 x 200 px card covers
  // about 174 x 116 pt at the top left, and the single page is shortened to it (201 px).
  EXPECT_NEAR(ReadPdfInfo(run.output).height_pt, 201 * 0.775104 * 0.75, 1.0);
  // The transparent card keeps the green of the section it stood on; nothing else is painted.
  const auto page = vtrx_capture::RenderPdfPage(run.output, 1, {{100, 60}, {170, 110}, {5, 100}, {185, 50}});
  ASSERT_TRUE(page.ok);
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(page.pixels[i].Near(0, 128, 0)) << i << ": " << page.pixels[i].r << "," << page.pixels[i].g << ","
                                                << page.pixels[i].b;
  EXPECT_TRUE(page.pixels[3].Near(255, 255, 255));

  // Selecting body hides nothing: body and html lose their margins and paint, and body's own size is returned.
  Conversion body = box_.Run(server_.Url("/capture/isolate.html"),
                             R"({"conversionDelay": 0, "visibleWebElementSelector": "body"})", "out.pdf",
                             {"--verbose"});
  ASSERT_TRUE(body.Succeeded()) << body.Log();
  EXPECT_TRUE(Contains(body.result.out, "[PdfClient] Isolated element size: 1024x")) << body.Log();
  const std::string all = PdfText(body.output);
  for (const char* kept : {"HEADER", "NAV", "SIBLING", "TARGET", "SECOND-CARD", "FOOTER"})
    EXPECT_TRUE(Contains(all, kept)) << kept << "\n" << all;
}

TEST_F(ClicksTest, IsolationFailsWithoutAVisibleMatch) {
  for (const char* selector : {"#nothing", "#hidden", "#empty", "!!bad"}) {
    SCOPED_TRACE(selector);
    Conversion run = box_.Run(server_.Url("/capture/isolate.html"),
                              std::string(R"({"conversionDelay": 0, "visibleWebElementSelector": ")") + selector +
                                  "\"}");
    EXPECT_EQ(run.result.exit_code, 1) << run.Log();
    EXPECT_TRUE(Contains(run.result.out, "ERROR: [PdfClient] Element with the specified selector could not be found.\n"))
        << run.Log();
    EXPECT_FALSE(FileExists(run.output));
    const auto json = ReadJson(run.json_path);
    ASSERT_TRUE(json.is_object());
    EXPECT_EQ(json["error"], "Element with the specified selector could not be found.");
  }
}

}  // namespace
