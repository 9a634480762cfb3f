#include "pdfink/ink_pass.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/pdfink/mini_pdf.h"

namespace {

using pdfink::InkOptions;
using pdfink::InkResult;
using pdfink_test::MiniPdf;
using pdfink_test::PagesPdf;

const std::string kWhitePage = "1 1 1 rg 0 0 612 792 re f";

class InkPassTest : public ::testing::Test {
 protected:
  bool Run(const std::string& pdf, const InkOptions& options = InkOptions()) {
    return pdfink::RunInkPass(pdfink_test::WriteTemp(dir_, "f" + std::to_string(++files_) + ".pdf", pdf), options,
                              result_);
  }
  vtrx_test::TempDir dir_;
  int files_ = 0;
  InkResult result_;
};

TEST_F(InkPassTest, TextOnLetter) {
  ASSERT_TRUE(Run(PagesPdf({"BT /F1 12 Tf 72 720 Td (Hello) Tj ET"})));
  EXPECT_EQ(result_.pages, 1);
  EXPECT_EQ(result_.lastPage, 1);
  EXPECT_DOUBLE_EQ(result_.inkEnd, 75);  // the text box reaches down to y = 717
  EXPECT_DOUBLE_EQ(result_.inkEndText, 75);
  EXPECT_EQ(result_.inkEndGeom, 0);
  EXPECT_EQ(result_.pageHeight, 792);
  ASSERT_EQ(result_.pageInks.size(), 1u);
  EXPECT_TRUE(result_.pageInks[0].readable);
  EXPECT_EQ(result_.pageInks[0].paintOps, 1);
  EXPECT_EQ(result_.error, "");
}

TEST_F(InkPassTest, TrailingBlankPagesAreSkipped) {
  ASSERT_TRUE(Run(PagesPdf({"0 0 10 10 re f", "0 692 612 100 re f 0 0 0 RG 0 500 m 10 500 l S " + kWhitePage,
                            kWhitePage, ""})));
  EXPECT_EQ(result_.pages, 4);
  EXPECT_EQ(result_.lastPage, 2);
  EXPECT_DOUBLE_EQ(result_.inkEndGeom, 293);  // the stroke, half its width and half a point below y = 500
  EXPECT_DOUBLE_EQ(result_.inkEnd, 293);
  ASSERT_EQ(result_.pageInks.size(), 3u);
  EXPECT_EQ(result_.pageInks[0].pageIndex, 3);
  EXPECT_EQ(result_.pageInks[1].pageIndex, 2);
  EXPECT_EQ(result_.pageInks[2].pageIndex, 1);
  EXPECT_FALSE(result_.pageInks[0].hasInk);
  EXPECT_EQ(result_.pageInks[2].paintOps, 2);
}

TEST_F(InkPassTest, PageLimit) {
  const std::string pdf = PagesPdf({"0 0 10 10 re f", ""}, "0 0 300 400");
  InkOptions one;
  one.maxPages = 1;
  ASSERT_TRUE(Run(pdf, one));
  EXPECT_EQ(result_.lastPage, 0);
  EXPECT_EQ(result_.inkEnd, 0);
  EXPECT_EQ(result_.pageHeight, 400);
  EXPECT_EQ(result_.pageInks.size(), 1u);

  InkOptions none;
  none.maxPages = 0;
  ASSERT_TRUE(Run(pdf, none));
  EXPECT_EQ(result_.lastPage, 0);
  EXPECT_EQ(result_.pageHeight, 0);
  EXPECT_TRUE(result_.pageInks.empty());
  EXPECT_EQ(result_.pages, 2);
}

TEST_F(InkPassTest, FixedRectangles) {
  InkOptions opts;
  opts.fixedRects.push_back({0, 742, 612, 792});  // a footer band
  // The only paint is in the band: measured again without the rule.
  ASSERT_TRUE(Run(PagesPdf({"0 0 10 10 re f", "0 10 612 20 re f"}), opts));
  EXPECT_EQ(result_.lastPage, 2);
  EXPECT_DOUBLE_EQ(result_.inkEnd, 782);
  EXPECT_TRUE(result_.pageInks[0].measuredWithoutFixedRule);
  EXPECT_EQ(result_.pageInks[0].fixedSkipped, 1);

  // Paint above the band counts, the band's paint does not.
  ASSERT_TRUE(Run(PagesPdf({"0 0 10 10 re f", "0 10 612 20 re f 0 400 612 20 re f"}), opts));
  EXPECT_DOUBLE_EQ(result_.inkEnd, 392);
  EXPECT_FALSE(result_.pageInks[0].measuredWithoutFixedRule);
  EXPECT_EQ(result_.pageInks[0].fixedSkipped, 1);
  EXPECT_EQ(result_.pageInks[0].paintOps, 1);

  // On the first page the rule applies only when asked.
  const std::string single = PagesPdf({"0 10 612 20 re f 0 400 612 20 re f"});
  ASSERT_TRUE(Run(single, opts));
  EXPECT_DOUBLE_EQ(result_.inkEnd, 392);
  opts.firstPageFixedRule = false;
  ASSERT_TRUE(Run(single, opts));
  EXPECT_DOUBLE_EQ(result_.inkEnd, 782);
}

TEST_F(InkPassTest, FirstPageCanvasOffset) {
  InkOptions opts;
  opts.canvasPainted = true;  // white canvas
  opts.firstPageTopOffset = 50;
  // A first fill covering everything below 50 points from the top is the canvas.
  const std::string fill = "0.2 g 0 0 612 742 re f";
  ASSERT_TRUE(Run(PagesPdf({fill}), opts));
  EXPECT_EQ(result_.lastPage, 0);
  // Only on the first page, and only with the offset.
  ASSERT_TRUE(Run(PagesPdf({"", fill}), opts));
  EXPECT_EQ(result_.lastPage, 2);
  opts.firstPageTopOffset = 0;
  ASSERT_TRUE(Run(PagesPdf({fill}), opts));
  EXPECT_EQ(result_.lastPage, 1);
}

TEST_F(InkPassTest, MediaBoxes) {
  ASSERT_TRUE(Run(PagesPdf({"0 0 10 10 re f"}, "612 792 0 0")));  // corners in any order
  EXPECT_EQ(result_.pageHeight, 792);
  EXPECT_EQ(result_.inkEnd, 792);
  ASSERT_TRUE(Run(PagesPdf({"0 100 10 10 re f"}, "0 100 200 300")));  // offset origin
  EXPECT_EQ(result_.pageHeight, 200);
  EXPECT_EQ(result_.inkEnd, 200);

  for (const char* box : {"0 0 0 0", "0 0 612 1", "0 0 2000000 10", "0 0 /A 10"}) {
    EXPECT_FALSE(Run(PagesPdf({"0 0 10 10 re f"}, box))) << box;
    EXPECT_EQ(result_.error, "unusable MediaBox") << box;
  }
}

TEST_F(InkPassTest, UnreadablePagesCountAsFullyPainted) {
  MiniPdf pdf;
  const int catalog = pdf.Add("<< /Type /Catalog /Pages 2 0 R >>");
  pdf.Add("<< /Type /Pages /Kids [3 0 R] /MediaBox [0 0 612 792] >>");
  pdf.Add("<< /Type /Page /Parent 2 0 R /Contents [4 0 R 5 0 R] >>");
  pdf.Add(MiniPdf::Stream("0 0 10 10 re f"));
  pdf.Add(MiniPdf::Stream("abc", "/Filter /LZWDecode"));
  ASSERT_TRUE(Run(pdf.Build(catalog)));
  EXPECT_EQ(result_.lastPage, 1);
  EXPECT_EQ(result_.inkEnd, 792);
  EXPECT_EQ(result_.inkEndText, 0);
  EXPECT_EQ(result_.inkEndGeom, 0);
  EXPECT_FALSE(result_.pageInks[0].readable);
  EXPECT_TRUE(result_.pageInks[0].hasInk);

  // Out of token budget: unreadable, ink to the full height, counted as geometry.
  std::string many = "n";
  for (int i = 0; i < 5000000; ++i) many += " n";
  ASSERT_TRUE(Run(PagesPdf({many})));
  EXPECT_FALSE(result_.pageInks[0].readable);
  EXPECT_EQ(result_.inkEnd, 792);
  EXPECT_EQ(result_.inkEndGeom, 792);
  EXPECT_EQ(result_.inkEndText, 0);
}

TEST_F(InkPassTest, ContentArraysAndForms) {
  // Page content in two parts (split mid-operator: a line end joins them),
  // then draw, with Forms and an image in the resources.
  auto build = [](const std::string& draw) {
    MiniPdf pdf;
    const int catalog = pdf.Add("<< /Type /Catalog /Pages 2 0 R >>");
    pdf.Add("<< /Type /Pages /Kids [3 0 R] /MediaBox [0 0 612 792] >>");
    pdf.Add("<< /Type /Page /Parent 2 0 R /Contents [4 0 R 5 0 R] /Resources << /XObject << /Self 6 0 R "
            "/Low 7 0 R /Clipped 8 0 R /Broken 9 0 R /Img 10 0 R >> >> >>");
    pdf.Add(MiniPdf::Stream("q 0 700 10 10 re"));
    pdf.Add(MiniPdf::Stream("n Q " + draw));
    pdf.Add(MiniPdf::Stream("0 690 10 10 re f 1 0 0 1 0 -10 cm /Self Do", "/Type /XObject /Subtype /Form /BBox [0 0 612 792]"));
    pdf.Add(MiniPdf::Stream("0 0 10 10 re f", "/Subtype /Form /Matrix [1 0 0 1 0 300]"));
    pdf.Add(MiniPdf::Stream("0 0 10 10 re f", "/Subtype /Form /BBox [0 100 10 110]"));
    pdf.Add(MiniPdf::Stream("0 0 10 10 re f", "/Subtype /Form /Filter /LZWDecode /BBox [0 200 10 210]"));
    pdf.Add(MiniPdf::Stream("", "/Subtype /Image /Width 1 /Height 1"));
    return pdf.Build(catalog);
  };
  // A Form that draws itself: 17 levels are interpreted, each a step lower.
  ASSERT_TRUE(Run(build("/Self Do")));
  EXPECT_EQ(result_.pageInks[0].paintOps, 17);
  EXPECT_DOUBLE_EQ(result_.inkEnd, 102 + 16 * 10);

  struct Case {
    const char* draw;
    int lastPage;
    double inkEnd;
  };
  const Case cases[] = {
      {"", 0, 0},                   // the path of the first part ends unpainted
      {"/Low Do", 1, 492},          // moved up by its Matrix
      {"/Clipped Do", 0, 0},        // nothing of it lies in its BBox
      {"/Broken Do", 1, 592},       // undecodable: its whole clip box counts
      {"100 0 0 50 0 40 cm /Img Do", 1, 752},
      {"/Nothing Do", 0, 0},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Run(build(c.draw))) << c.draw;
    EXPECT_EQ(result_.lastPage, c.lastPage) << c.draw;
    EXPECT_DOUBLE_EQ(result_.inkEnd, c.inkEnd) << c.draw;
  }
}

TEST_F(InkPassTest, Failures) {
  EXPECT_FALSE(Run("%PDF-1.4\nno objects here at all\n"));
  EXPECT_EQ(result_.error, "no cross-reference table and no objects found");
  EXPECT_EQ(result_.pages, 0);

  MiniPdf empty;
  const int catalog = empty.Add("<< /Type /Catalog /Pages 2 0 R >>");
  empty.Add("<< /Type /Pages /Kids [] >>");
  EXPECT_FALSE(Run(empty.Build(catalog)));
  EXPECT_EQ(result_.error, "no pages");

  InkResult stale;
  stale.error = "old";
  stale.pageInks.resize(3);
  stale.lastPage = 9;
  EXPECT_TRUE(pdfink::RunInkPass(pdfink_test::WriteTemp(dir_, "ok.pdf", PagesPdf({""})), InkOptions(), stale));
  EXPECT_EQ(stale.error, "");
  EXPECT_EQ(stale.lastPage, 0);
  EXPECT_EQ(stale.pageInks.size(), 1u);
}

}  // namespace
