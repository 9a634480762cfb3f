// The content end by ink on hand-written PDFs, where every number is known:
// the cut below the ink, the content height, the fixed-box check, and files
// the reader cannot read. No page is needed, so no browser either.
#include <gtest/gtest.h>

#include "client/pdf_client.h"
#include "tests/capture/capture_checks.h"
#include "tests/pdfink/mini_pdf.h"
#include "tests/support/process.h"

using pdfink_test::PagesPdf;
using pdfink_test::WriteTemp;
using vtrx_capture::Contains;

namespace {

const std::string kA4 = "0 0 595.28 841.89";

// A black band from top to bottom, in points from the page's top (A4).
std::string Band(double top, double bottom) {
  return "0 0 0 rg 0 " + std::to_string(841.89 - bottom) + " 100 " + std::to_string(bottom - top) + " re f ";
}

class ContentEndInkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client_ = new PdfClient(dir_.File("out.pdf"));
    log_ = std::make_shared<LogContext>();
    log_->logFilePath = dir_.File("log" + std::to_string(++logs_) + ".txt");
    client_->logContext = log_;
    // Print scale 1: 0.75 pt per CSS px; 1123 px of layout per page.
    client_->scale = 100;
    client_->viewportHeight = 1123;
    client_->contentEndInk = true;
  }
  std::string Measure(const std::vector<std::string>& pages) {
    client_->ContentEndInk(WriteTemp(dir_, "in" + std::to_string(++n_) + ".pdf", PagesPdf(pages, kA4)));
    return Log();
  }
  std::string Log() const {
    return vtrx_test::FileExists(log_->logFilePath) ? vtrx_test::ReadFile(log_->logFilePath) : "";
  }

  vtrx_test::TempDir dir_;
  CefRefPtr<PdfClient> client_;
  std::shared_ptr<LogContext> log_;
  int n_ = 0;
  int logs_ = 0;
};

TEST_F(ContentEndInkTest, TheCutKeepsTheTrailBelowTheInk) {
  struct Case {
    std::string name;
    std::vector<std::string> pages;
    int page;
    double inkEnd, cut;
    int contentHeight;
  };
  const std::vector<Case> cases = {
      // Ink to 480 pt on page 2 of 2: one CSS px (0.75 pt) of allowance, then the 30 pt trail.
      {"last page", {Band(100, 200), Band(380, 480)}, 2, 480.75, 510.75, 1123 + 681},
      // Ink 10 pt above the foot: the cut stops at the page's height.
      {"ink near the foot", {Band(700, 831.89)}, 1, 832.64, 841.89, 1123},
      // No ink anywhere: page 1, ink end 0, the cut is the trail.
      {"blank", {"", ""}, 1, 0, 30, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    client_->trailPx = 40;
    const std::string log = Measure(c.pages);
    EXPECT_EQ(client_->contentEndPage, c.page);
    EXPECT_NEAR(client_->contentEndInkEnd, c.inkEnd, 0.01);
    EXPECT_NEAR(client_->contentEndCut, c.cut, 0.01);
    EXPECT_NEAR(client_->contentEndPageHeight, 841.89, 0.01);
    EXPECT_EQ(client_->contentHeight, c.contentHeight);
    EXPECT_TRUE(client_->contentEndInkError.empty());
    EXPECT_TRUE(Contains(log, "[PdfClient] Content end (ink): page " + std::to_string(c.page) + "/" +
                                  std::to_string(c.pages.size()) + ", ink ")) << log;
    EXPECT_TRUE(Contains(log, ", tail 30pt, cut ")) << log;
  }
}

TEST_F(ContentEndInkTest, FixedBoxesThatHideTheFlowsLastPaintAreDropped) {
  // A fixed band at 600-700 CSS px of the view: 450-525 pt on every page. The flow's last paint
  // lies in it on page 2 (at 480 pt, i.e. 1123 + 640 px); page 2 also has ink at 100 pt.
  const std::vector<std::string> pages = {Band(50, 100), Band(50, 100) + Band(460, 480)};
  client_->paintEnd = 1123 + 640;
  client_->fixedRects = {0, 600, 1024, 700, 0, 2000, 1024, 2100, 7, 7};  // two rectangles; the last two numbers are ignored
  std::string log = Measure(pages);
  EXPECT_TRUE(Contains(log, "[PdfClient] Content end (ink): the fixed-box rule cut into the flow's paint (page 2 at "
                            "100pt, the flow paints to page 2 at 480pt) - measuring without it\n"))
      << log;
  EXPECT_EQ(client_->contentEndPage, 2);
  EXPECT_NEAR(client_->contentEndInkEnd, 480.75, 0.01);
  EXPECT_FALSE(Contains(log, "fixed boxes")) << "the final pass ran without them";

  // Within the tolerance (the larger of 12 pt and 1.5 % of the page) the rule's result stands.
  SetUp();
  client_->paintEnd = 1123 + (100 + 12) / 0.75;
  client_->fixedRects = {0, 600, 1024, 700, 0, 2000, 1024, 2100, 7, 7};
  log = Measure(pages);
  EXPECT_FALSE(Contains(log, "cut into the flow's paint")) << log;
  EXPECT_NEAR(client_->contentEndInkEnd, 100.75, 0.01);
  EXPECT_TRUE(Contains(log, ", 2 fixed boxes (")) << log;

  // A shifted first page skips the check.
  SetUp();
  client_->paintEnd = 1123 + 640;
  client_->firstPageOffset = 50;
  client_->fixedRects = {0, 600, 1024, 700};
  log = Measure(pages);
  EXPECT_FALSE(Contains(log, "cut into the flow's paint")) << log;
  EXPECT_NEAR(client_->contentEndInkEnd, 100.75, 0.01);
}

TEST_F(ContentEndInkTest, AnUnreadableFileKeepsTheLastPageWhole) {
  client_->trailPx = 40;
  client_->ContentEndInk(WriteTemp(dir_, "broken.pdf", "this is not a PDF"));
  EXPECT_FALSE(client_->contentEndInkError.empty());
  EXPECT_EQ(client_->contentEndPage, 1);
  EXPECT_NEAR(client_->contentEndInkEnd, 841.89, 1e-9);
  EXPECT_NEAR(client_->contentEndCut, 841.89, 1e-9);
  EXPECT_NEAR(client_->contentEndPageHeight, 841.89, 1e-9);
  EXPECT_EQ(client_->contentHeight, 1123);
  const std::string log = Log();
  EXPECT_TRUE(Contains(log, "ERROR: [PdfClient] Ink pass could not read the output (" + client_->contentEndInkError +
                                "); keeping every page whole\n"))
      << log;
  EXPECT_TRUE(Contains(log, "[PdfClient] Content end (ink): page 1/0, ink 841.89pt")) << log;

  // Landscape: the whole page is the paper's width.
  SetUp();
  client_->landscape = true;
  client_->ContentEndInk(dir_.File("missing.pdf"));
  EXPECT_FALSE(client_->contentEndInkError.empty());
  EXPECT_NEAR(client_->contentEndCut, 595.28, 1e-9);
}

}  // namespace
