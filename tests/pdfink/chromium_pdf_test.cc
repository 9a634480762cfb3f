// The reader and the pass on what Chromium prints: Flate-compressed content,
// Skia's resources, fonts and page trees.
#include <gtest/gtest.h>

#include <string>

#include "pdfink/document.h"
#include "pdfink/ink_pass.h"
#include "tests/pdfink/chromium_pdf.h"
#include "tests/support/pdf_tools.h"

namespace {

using pdfink::InkOptions;
using pdfink::InkResult;
using pdfink_test::PrintHtml;

class ChromiumPdfTest : public ::testing::Test {
 protected:
  InkResult Measure(const std::string& pdf, const InkOptions& options = InkOptions()) {
    InkResult r;
    EXPECT_TRUE(pdfink::RunInkPass(pdf, options, r)) << r.error;
    return r;
  }
  vtrx_test::TempDir dir_;
};

TEST_F(ChromiumPdfTest, BlocksOfKnownHeight) {
  // Heights are whole CSS pixels (3 pt = 4 px), which Chromium lays out exactly.
  const std::string one = PrintHtml(dir_, "one", "<div style='height:400px;background:#c00'></div>");
  ASSERT_FALSE(one.empty());
  InkResult r = Measure(one);
  EXPECT_EQ(r.pages, 1);
  EXPECT_EQ(r.lastPage, 1);
  EXPECT_NEAR(r.inkEnd, 300, 0.01);
  EXPECT_NEAR(r.inkEndGeom, 300, 0.01);
  EXPECT_EQ(r.inkEndText, 0);
  EXPECT_NEAR(r.pageHeight, 792, 0.01);

  // 999 points of content: 792 on the first page, 207 on the second, and a
  // page break into a third page that paints nothing.
  const std::string two = PrintHtml(dir_, "two",
                                    "<div style='height:1332px;background:#123456'></div>"
                                    "<div style='break-before:page;height:20pt'></div>");
  ASSERT_FALSE(two.empty());
  ASSERT_EQ(vtrx_test::ReadPdfInfo(two).pages, 3);
  r = Measure(two);
  EXPECT_EQ(r.pages, 3);
  EXPECT_EQ(r.lastPage, 2);
  EXPECT_NEAR(r.inkEnd, 207, 0.01);
  ASSERT_EQ(r.pageInks.size(), 2u);
  EXPECT_FALSE(r.pageInks[0].hasInk);
  EXPECT_TRUE(r.pageInks[0].readable);
}

TEST_F(ChromiumPdfTest, TextEndsNearItsLineBox) {
  // A 30 pt line box from 100 to 130 pt: the estimated glyph boxes end a
  // little above its bottom, below the baseline.
  const std::string pdf =
      PrintHtml(dir_, "text", "<div style='height:100pt'></div><p>Ink ends here, gjpqy</p>",
                "p{margin:0;font:20pt/30pt 'Liberation Sans',sans-serif}");
  ASSERT_FALSE(pdf.empty());
  InkResult r = Measure(pdf);
  EXPECT_EQ(r.lastPage, 1);
  EXPECT_GT(r.inkEndText, 120);
  EXPECT_LT(r.inkEndText, 130);
  EXPECT_EQ(r.inkEndGeom, 0);
  EXPECT_EQ(r.inkEnd, r.inkEndText);
  EXPECT_GT(r.pageInks[0].paintOps, 0);
}

TEST_F(ChromiumPdfTest, PaintedCanvas) {
  const std::string pdf = PrintHtml(dir_, "canvas", "<div style='height:264px;background:#000'></div>",
                                    "html{background:#808080;-webkit-print-color-adjust:exact}");
  ASSERT_FALSE(pdf.empty());
  // Without the canvas colour, the grey page is ink from top to bottom.
  EXPECT_NEAR(Measure(pdf).inkEnd, 792, 0.01);
  InkOptions grey;
  grey.canvasPainted = true;
  grey.canvasR = grey.canvasG = grey.canvasB = 128 / 255.0;
  EXPECT_NEAR(Measure(pdf, grey).inkEnd, 198, 0.01);
}

TEST_F(ChromiumPdfTest, FixedFooterOnEveryPage) {
  const std::string pdf =
      PrintHtml(dir_, "footer",
                "<div style='position:fixed;left:0;right:0;bottom:0;height:64px;background:#00f'></div>"
                "<div style='height:1332px;background:#0a0'></div>");
  ASSERT_FALSE(pdf.empty());
  InkResult plain = Measure(pdf);
  EXPECT_EQ(plain.lastPage, 2);
  EXPECT_NEAR(plain.inkEnd, 792, 0.01);
  InkOptions footer;
  footer.fixedRects.push_back({-1, 743, 613, 793});  // the 48 pt footer, with a point to spare
  InkResult r = Measure(pdf, footer);
  EXPECT_EQ(r.lastPage, 2);
  EXPECT_NEAR(r.inkEnd, 207, 0.01);
  EXPECT_GE(r.pageInks[0].fixedSkipped, 1);
}

TEST_F(ChromiumPdfTest, ReaderSeesTheWholeDocument) {
  std::string body;
  for (int i = 0; i < 12; ++i)
    body += "<div style='height:932px;border-bottom:4px solid #000'>Section " + std::to_string(i) + "</div>";
  const std::string pdf = PrintHtml(dir_, "long", body);
  ASSERT_FALSE(pdf.empty());
  pdfink::Document doc;
  std::string error;
  ASSERT_TRUE(doc.Open(pdf, &error)) << error;
  const auto& pages = doc.Pages();
  EXPECT_EQ(static_cast<int>(pages.size()), vtrx_test::ReadPdfInfo(pdf).pages);
  for (const auto& page : pages) {
    std::vector<std::uint8_t> content;
    EXPECT_TRUE(pdfink::StreamData(doc, pdfink::Resolve(doc, pdfink::DictGet(*page, "Contents")), content));
    EXPECT_FALSE(content.empty());
  }
  // 12 x 702 pt of content end 8424 - 10 x 792 = 504 pt down the 11th page.
  InkResult r = Measure(pdf);
  EXPECT_EQ(r.lastPage, 11);
  EXPECT_NEAR(r.inkEnd, 504, 0.01);
}

}  // namespace
