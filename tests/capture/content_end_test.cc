// Finding where the content ends, end to end: the content-end marker link in
// the printed PDF, the first-page offset, and the ink measurement of the
// printed PDF with what the ink probe found on the page.
#include <gtest/gtest.h>

#include <algorithm>

#include "capture/page_script.h"
#include "tests/capture/capture_checks.h"
#include "tests/support/conversion.h"
#include "tests/support/fixture_server.h"
#include "tests/support/pdf_tools.h"

using namespace vtrx_test;
using vtrx_capture::Contains;
using vtrx_capture::LineAfter;
using vtrx_capture::LinksTo;
using vtrx_capture::PdfLinks;
using vtrx_capture::ReadJson;

namespace {

class ContentEndTest : public ::testing::Test {
 protected:
  FixtureServer server_;
  ConversionSandbox box_;
};

// The value object of a logged "Runtime.evaluate" answer.
nlohmann::json LoggedAnswer(const std::string& log, const std::string& marker) {
  const auto j = nlohmann::json::parse(LineAfter(log, marker), nullptr, false);
  return j.is_object() && j.contains("result") ? j["result"].value("value", nlohmann::json()) : nlohmann::json();
}

// Points per CSS pixel at the automatic scale of the default paper and view (595.28 pt over 1024 px).
const double kAutoK = 595.28 / 72 * 96 / 1024 * 0.75;

TEST_F(ContentEndTest, TheMarkerLinkFollowsTheLastPaintAndCarriesTheTrail) {
  struct Case {
    std::string name, page, extra;
    std::string trail;  // the link's "?trail=" value
    double k;           // points per CSS pixel
    int contentHeight;
    std::vector<std::string> answer;  // fragments of the logged answer
  };
  const std::vector<Case> cases = {
      // A 100 px box with a 20 px margin below it: the marker sits at its foot, the margin is the trail.
      {"trail at scale 1", "/capture/marker_box.html", R"(, "scale": 100)", "15.00", 0.75, 120,
       {"\"anchor\":\"DIV#box(clips)\"", "\"trailPx\":20", "\"markerBottom\":100"}},
      {"trail at scale 0.5", "/capture/marker_box.html", R"(, "scale": 50)", "7.50", 0.375, 120, {"\"trailPx\":20"}},
      // Text directly in body after a 200 px paragraph: the marker is appended to body, below the text.
      {"text in body", "/capture/marker_text.html", "", "0.00", kAutoK, 241,
       {"\"anchor\":null", "\"markerBottom\":241"}},
      // A painted body reaching below its content: the marker goes after body, at its foot.
      {"painted body tail", "/capture/marker_body_tail.html", "", "0.00", kAutoK, 500,
       {"\"bodyTail\":true", "\"markerBottom\":500"}},
      // A body that scrolls its own overflow: the marker is stuck to its bottom, no trail.
      {"body clips", "/capture/marker_body_clips.html", "", "0.00", kAutoK, 300,
       {"\"bodyClips\":true", "\"markerBottom\":300"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conversion run = box_.Run(server_.Url(c.page),
                              R"({"conversionDelay": 0, "contentEndMarker": true, "buildParseInfo": true)" + c.extra +
                                  "}",
                              "out.pdf", {"--verbose"});
    ASSERT_TRUE(run.Succeeded()) << run.Log();
    EXPECT_TRUE(Contains(run.result.out,
                         "[PdfClient] Managed trim: paper trim disabled, appending content-end marker\n"));
    for (const auto& part : c.answer)
      EXPECT_TRUE(Contains(LineAfter(run.result.out, "Content-end marker placed: "), part)) << part << run.Log();
    const auto answer = LoggedAnswer(run.result.out, "Content-end marker placed: ");
    ASSERT_TRUE(answer.is_object()) << run.Log();

    const auto marks = LinksTo(PdfLinks(run.output), kContentEndLinkPrefix);
    ASSERT_EQ(marks.size(), 1u) << run.Log();
    EXPECT_EQ(marks[0].uri, std::string(kContentEndLinkPrefix) + "?trail=" + c.trail);
    // The link's foot is the marker's bottom on the page (PDF space counts from the page's foot).
    const PdfInfo info = ReadPdfInfo(run.output);
    EXPECT_NEAR(info.height_pt, 841.89, 0.1) << "every content-end mode prints the paper at its full size";
    EXPECT_EQ(marks[0].page, 1);
    EXPECT_NEAR(info.height_pt - marks[0].y0, answer["markerBottom"].get<double>() * c.k, 0.5);

    const auto json = ReadJson(run.json_path);
    ASSERT_TRUE(json.is_object());
    EXPECT_EQ(json["parseInfo"]["contentHeight"], c.contentHeight);
    EXPECT_EQ(json["parseInfo"]["contentEndMarker"], true);
  }
}

TEST_F(ContentEndTest, AVerticalPageGetsNoMarker) {
  Conversion run = box_.Run(server_.Url("/capture/marker_vertical.html"),
                            R"({"conversionDelay": 0, "contentEndMarker": true, "buildParseInfo": true})", "out.pdf",
                            {"--verbose"});
  ASSERT_TRUE(run.Succeeded()) << run.Log();
  const auto answer = LoggedAnswer(run.result.out, "Content-end marker placed: ");
  EXPECT_EQ(answer, nlohmann::json::parse(R"({"vertical": true, "writingMode": "vertical-rl"})")) << run.Log();
  EXPECT_TRUE(LinksTo(PdfLinks(run.output), kContentEndLinkPrefix).empty());
  // The height measured before the marker step stays.
  const std::string measured = LineAfter(run.result.out, "[PdfClient] PDF content height: ");
  const auto json = ReadJson(run.json_path);
  ASSERT_TRUE(json.is_object());
  EXPECT_EQ(std::to_string(json["parseInfo"]["contentHeight"].get<int>()) + "px (incl. +1px rounding guard)",
            measured);
}

TEST_F(ContentEndTest, TheFirstPageOffsetMovesOnlyTheFirstPageDown) {
  // Margins 36 + 36 on 841.89 pt leave 769.89 pt; 600 pt available on the first page moves it down by 169.89.
  struct Case {
    std::string mode, line;
    double available, offset;
  };
  const std::vector<Case> cases = {
      {"contentEndMarker", "[PdfClient] Managed trim: paper trim disabled, appending content-end marker", 600, 169.89},
      {"contentEndMarker", "[PdfClient] Managed trim: paper trim disabled, appending content-end marker", 900, 0},
      {"contentEndInk",
       "[PdfClient] Managed trim (ink): paper trim disabled, measuring the trailing space and canvas", 600, 169.89},
      {"contentEndInk",
       "[PdfClient] Managed trim (ink): paper trim disabled, measuring the trailing space and canvas", 900, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + " " + std::to_string(c.available));
    const std::string cfg = R"({"conversionDelay": 0, ")" + c.mode + R"(": true, "firstPageAvailableHeight": )" +
                            std::to_string(c.available) +
                            R"(, "marginTop": 36, "marginBottom": 36, "buildParseInfo": true})";
    Conversion run = box_.Run(server_.Url("/capture/marker_pages.html"), cfg, "out.pdf", {"--verbose"});
    ASSERT_TRUE(run.Succeeded()) << run.Log();
    const std::string tail = c.offset > 0 ? ", first-page offset 169.89pt\n" : "\n";
    EXPECT_TRUE(Contains(run.result.out, c.line + tail)) << run.Log();
    const auto tops = vtrx_capture::FirstWordTops(run.output);
    ASSERT_EQ(tops.size(), 3u);
    EXPECT_NEAR(tops[0] - tops[1], c.offset, 1.0);
    EXPECT_NEAR(tops[2], tops[1], 0.1) << "later pages keep their margin";
    const auto json = ReadJson(run.json_path);
    ASSERT_TRUE(json.is_object());
    EXPECT_NEAR(json["parseInfo"]["firstPageOffset"].get<double>(), c.offset, 0.001);
  }
}

TEST_F(ContentEndTest, InkFindsTheLastPaintPastFixedBoxesAndTheCanvas) {
  struct Case {
    std::string name, page;
    int pageNo;
    double inkPx, tailPx;  // where the ink ends on its page and the trail, CSS px at the automatic scale
    int contentHeight;
    std::vector<std::string> lines;  // fragments of the log
  };
  const double pageH = 841.92;
  const std::vector<Case> cases = {
      // A 100 px box and 20 px of margin below it: one pixel of allowance on the geometric end.
      {"trailing margin", "/capture/marker_box.html", 1, 101, 20, 121,
       {"\"tailPx\":20", "\"fixedRects\":[]", "Content end (ink): page 1/1, ink 58.7141pt, tail 11.6266pt"}},
      // A footer fixed to the window's foot is printed on every page and does not count; the flow's
      // border ends 356 px down page 2 (1448 px of layout per page) and 100 px of flow follow it.
      {"fixed footer", "/capture/ink_fixed.html", 2, 357, 100, 1904,
       {"\"fixedRects\":[[-2,1386,1026,1450]]", ", 1 fixed boxes (2 ops excluded)"}},
      // Half-transparent black canvas: its grey is not ink, the red block is.
      {"painted canvas", "/capture/ink_canvas.html", 1, 301, 0, 301,
       {"\"canvasB\":0.5", "\"canvasG\":0.5", "\"canvasPainted\":true", "\"canvasR\":0.5"}},
      // The flow's last border lies under the fixed footer: measured again without the rule, the page
      // counts down to its foot, where the footer ends.
      {"flow under a fixed box", "/capture/ink_hidden_end.html", 2, pageH / kAutoK, 0, 2897,
       {"[PdfClient] Content end (ink): the fixed-box rule cut into the flow's paint (page 2 at 59.8767pt, the "
        "flow paints to page 2 at 816.185pt) - measuring without it\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conversion run = box_.Run(server_.Url(c.page),
                              R"({"conversionDelay": 0, "contentEndInk": true, "buildParseInfo": true})", "out.pdf",
                              {"--verbose"});
    ASSERT_TRUE(run.Succeeded()) << run.Log();
    for (const auto& line : c.lines) EXPECT_TRUE(Contains(run.result.out, line)) << line << "\n" << run.Log();
    EXPECT_TRUE(Contains(run.result.out, "[PdfClient] Content end (ink): page ")) << run.Log();
    EXPECT_NEAR(ReadPdfInfo(run.output).height_pt, 841.89, 0.1);
    const auto json = ReadJson(run.json_path);
    ASSERT_TRUE(json.is_object());
    const auto& info = json["parseInfo"];
    EXPECT_EQ(info["contentEndInk"], true);
    EXPECT_FALSE(info.contains("contentEndInkError"));
    const auto& end = info["contentEnd"];
    ASSERT_TRUE(end.is_object()) << json.dump(1);
    EXPECT_EQ(end["page"], c.pageNo);
    EXPECT_NEAR(end["pageHeight"].get<double>(), pageH, 0.01);
    // Within a pixel of where the page paints; the cut keeps the trail below the ink.
    const double ink = end["inkEnd"].get<double>(), tail = end["tail"].get<double>();
    EXPECT_NEAR(ink, std::min(pageH, c.inkPx * kAutoK), kAutoK);
    EXPECT_NEAR(tail, c.tailPx * kAutoK, 0.001);
    EXPECT_NEAR(end["cut"].get<double>(), std::min(pageH, ink + tail), 0.001);
    EXPECT_EQ(info["contentHeight"], c.contentHeight);
  }
}

TEST_F(ContentEndTest, TheInkProbeCollectsAtMost500SmallFixedParts) {
  // A full-window fixed overlay holding 600 small squares, after a fixed box inside a transformed
  // ancestor (which moves with the page, so it is not fixed to the window).
  Conversion run = box_.Run(server_.Url("/capture/ink_many_fixed.html"),
                            R"({"conversionDelay": 0, "contentEndInk": true})", "out.pdf", {"--verbose"});
  ASSERT_TRUE(run.Succeeded()) << run.Log();
  const auto answer = LoggedAnswer(run.result.out, "[PdfClient] Ink measurements: ");
  ASSERT_TRUE(answer.is_object()) << run.Log();
  const auto& rects = answer["fixedRects"];
  ASSERT_EQ(rects.size(), 500u);
  // Each square is 10 px, grown by 2 on every side; the overlay itself is larger than a quarter
  // of the window and the transformed box is skipped.
  for (const auto& r : rects) {
    EXPECT_NEAR(r[2].get<double>() - r[0].get<double>(), 14, 0.01) << r.dump();
    EXPECT_NEAR(r[3].get<double>() - r[1].get<double>(), 14, 0.01) << r.dump();
  }
  EXPECT_TRUE(Contains(run.result.out, ", 500 fixed boxes (")) << run.Log();
}

}  // namespace
