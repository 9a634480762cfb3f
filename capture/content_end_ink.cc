// After printing in ink mode: where the content of the printed PDF ends,
// measured on the file by the ink pass with what the probe found on the page.
#include <algorithm>
#include <cmath>

#include "client/pdf_client.h"
#include "common/text.h"
#include "pdfink/ink_pass.h"

namespace {

// CSS pixels of the layout per printed page: the view height that the render
// handler chose, from the settings as they are now.
int PageViewHeight(const PdfClient& c) {
  if (c.viewportHeight > 0) return c.viewportHeight;
  if (c.outputFormat == "png" || !(c.contentEndMarker || c.contentEndInk || c.firstPageAvailableHeight > 0)) return 1;
  const double pageWidth = c.landscape ? c.paperHeight : c.paperWidth;
  const double pageHeight = c.landscape ? c.paperWidth : c.paperHeight;
  const double w = pageWidth - c.marginLeft - c.marginRight;
  const double p = pageHeight - c.marginTop - c.marginBottom;
  if (!(w > 0 && p > 0)) return 1;
  const double h = std::round(c.viewportWidth * p / w);
  return h >= 32767 ? 32767 : (h >= 1 ? static_cast<int>(h) : 1);
}

}  // namespace

void PdfClient::ContentEndInk(const std::string& pdfPath) {
  const double k = ComputePrintScale() * 72.0 / 96.0;
  const double tail = k * trailPx;
  const double extent = landscape ? paperWidth : paperHeight;
  const int viewHeight = PageViewHeight(*this);

  pdfink::InkOptions options;
  options.canvasPainted = canvasPainted;
  options.canvasR = canvasR;
  options.canvasG = canvasG;
  options.canvasB = canvasB;
  options.maxPages = 64;
  for (size_t i = 0; i + 4 <= fixedRects.size(); i += 4) {
    options.fixedRects.push_back({fixedRects[i] * k + marginLeft, fixedRects[i + 1] * k + marginTop,
                                  fixedRects[i + 2] * k + marginLeft, fixedRects[i + 3] * k + marginTop});
  }
  // A shifted first page has no fixed boxes where the page's own would be.
  options.firstPageFixedRule = !(firstPageOffset > 0);
  options.firstPageTopOffset = firstPageOffset > 0 ? firstPageOffset : 0;

  pdfink::InkResult result;
  bool ok = pdfink::RunInkPass(pdfPath, options, result);

  // The fixed-box rule must not hide the flow's own last paint: when the ink
  // ends before the probe's paint end, measure again without the rule.
  if (ok && !options.fixedRects.empty() && paintEnd >= 0 && !(firstPageOffset > 0) && viewHeight > 1) {
    const int flowPage = std::max(1, static_cast<int>(std::ceil(paintEnd / viewHeight - 0.000000001)));
    const double flowPos = (paintEnd - (flowPage - 1.0) * viewHeight) * k;
    const double tol = result.pageHeight > 1 ? std::max(12.0, 0.015 * result.pageHeight) : 12.63;
    const bool accepted =
        result.lastPage > flowPage || (result.lastPage == flowPage && flowPos - tol <= result.inkEnd);
    if (!accepted) {
      LogInfo(*logContext, "[PdfClient] Content end (ink): the fixed-box rule cut into the flow's paint (page " +
                               std::to_string(result.lastPage) + " at " + FormatNumber(result.inkEnd) +
                               "pt, the flow paints to page " + std::to_string(flowPage) + " at " +
                               FormatNumber(flowPos) + "pt) - measuring without it");
      options.fixedRects.clear();
      pdfink::InkResult again;
      ok = pdfink::RunInkPass(pdfPath, options, again);
      if (!ok) {
        again = pdfink::InkResult();
        ok = pdfink::RunInkPass(pdfPath, options, again);
      }
      result = again;
    }
  }

  if (ok && result.lastPage > 0) {
    contentEndPage = result.lastPage;
    contentEndPageHeight = result.pageHeight;
    // The geometric end gets one CSS pixel of allowance.
    contentEndInkEnd = std::min(result.pageHeight, std::max(result.inkEndText, result.inkEndGeom + k));
    contentEndCut = std::min(contentEndInkEnd + tail, result.pageHeight);
  } else if (ok) {
    contentEndPage = 1;
    contentEndPageHeight = result.pageHeight > 0 ? result.pageHeight : extent;
    contentEndInkEnd = 0;
    contentEndCut = std::min(tail, contentEndPageHeight);
  } else {
    const std::string text = result.error.empty() ? "ink pass failed" : result.error;
    contentEndInkError = text;
    contentEndPage = std::max(1, result.pages);
    contentEndPageHeight = contentEndInkEnd = contentEndCut = extent;
    LogError(*logContext, "[PdfClient] Ink pass could not read the output (" + text + "); keeping every page whole");
  }
  const double height = std::ceil((contentEndPage - 1.0) * viewHeight + contentEndCut / k);
  contentHeight = height < 2147483647.0 && height > -2147483648.0 ? static_cast<int>(height) : 0;

  std::string line = "[PdfClient] Content end (ink): page " + std::to_string(contentEndPage) + "/" +
                     std::to_string(result.pages) + ", ink " + FormatNumber(contentEndInkEnd) + "pt, tail " +
                     FormatNumber(tail) + "pt, cut " + FormatNumber(contentEndCut) + "pt of " +
                     FormatNumber(contentEndPageHeight);
  if (!result.pageInks.empty()) line += ", " + std::to_string(result.pageInks.front().paintOps) + " painting ops";
  if (!options.fixedRects.empty()) {
    line += ", " + std::to_string(options.fixedRects.size()) + " fixed boxes";
    if (!result.pageInks.empty()) {
      line += " (" + std::to_string(result.pageInks.front().fixedSkipped) + " ops excluded";
      const pdfink::PageInk& earliest = result.pageInks.back();
      if (earliest.measuredWithoutFixedRule)
        line += ", emptied page " + std::to_string(earliest.pageIndex + 1) + " - measured without the rule";
      line += ")";
    }
  }
  line += " [read+xref " + FormatNumber(result.openMs) + "ms, page tree " + FormatNumber(result.pageTreeMs) +
          "ms, measure " + FormatNumber(result.measureMs) + "ms]";
  LogInfo(*logContext, line);
}
