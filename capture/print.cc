// Printing the page to the output PDF, and the end of the PDF route.
#include <cmath>
#include <memory>

#include "client/pdf_client.h"
#include "common/text.h"
#include "include/cef_app.h"

// The print completion object: hands CEF's answer, and the layer's reason for a
// failure, to a function.
class PdfPrintCallback : public CefPdfPrintCallback {
 public:
  explicit PdfPrintCallback(std::function<void(const std::string&, bool, const std::string&)> completion)
      : completion(std::move(completion)) {}
  void OnPdfPrintError(const CefString& why) override { reason = why.ToString(); }
  void OnPdfPrintFinished(const CefString& path, bool ok) override {
    if (completion) completion(path.ToString(), ok, reason);
  }
  std::function<void(const std::string& path, bool ok, const std::string& reason)> completion;
  std::string reason;
  IMPLEMENT_REFCOUNTING(PdfPrintCallback);
};

double PdfClient::ComputePrintScale(double* unclamped) {
  double x;
  if (scale > 0) {
    x = scale / 100.0;
  } else {
    const double extent = landscape ? paperHeight : paperWidth;
    x = (extent - marginLeft - marginRight) / 72.0 * 96.0 / viewportWidth;
  }
  if (unclamped) *unclamped = x;
  if (x > 2.0) return 2.0;
  return std::isnan(x) ? x : std::max(0.1, x);
}

void PdfClient::DoPrintActual(CefRefPtr<CefBrowser> b) {
  // A conversion that has ended (failed, cancelled, timed out while a page step ran)
  // writes no document after its outcome was reported.
  if (finished.load() || IsStaleRun()) return;
  LogInfo(*logContext, "[PdfClient] Starting PrintToPDF...");
  CefPdfPrintSettings s;
  s.landscape = landscape;
  s.print_background = printBackground;
  s.paper_width = paperWidth / 72.0;
  s.paper_height = paperHeight / 72.0;
  s.prefer_css_page_size = 0;
  s.margin_type = PDF_PRINT_MARGIN_CUSTOM;
  s.margin_top = marginTop / 72.0;
  s.margin_right = marginRight / 72.0;
  s.margin_bottom = marginBottom / 72.0;
  s.margin_left = marginLeft / 72.0;
  s.display_header_footer = displayHeaderFooter;

  double unclamped = 0;
  const double printScale = ComputePrintScale(&unclamped);
  if (scale < 1)
    LogInfo(*logContext, "[PdfClient] Auto scale: " + FormatNumber(unclamped) + " (viewport=" +
                             std::to_string(viewportWidth) + "px)");
  if (printScale != unclamped)
    LogInfo(*logContext, "[PdfClient] Clamping scale " + FormatNumber(unclamped) + " to " + FormatNumber(printScale) +
                             " (Chromium PrintToPDF allowed range is [0.1, 2.0]).");
  scaleFactor = printScale;
  s.scale = printScale;

  // Only the plain route shortens a single-page paper to its content.
  if (contentHeight > 0 && (viewportHeight == 0 || allowPdfCut) && !contentEndMarker && !contentEndInk &&
      !(firstPageAvailableHeight > 0)) {
    const double extent = landscape ? paperWidth : paperHeight;
    const double target = printScale * contentHeight * 0.75 + marginTop + marginBottom;
    if (extent > target) {
      LogInfo(*logContext, "[PdfClient] Trimming paper height from " + FormatNumber(extent) + "pt to content height " +
                               FormatNumber(target) + "pt.");
      if (landscape) {
        s.paper_width = target / 72.0;
        paperWidth = target;
      } else {
        s.paper_height = target / 72.0;
        paperHeight = target;
      }
    }
  }
  if (tagged) {
    LogInfo(*logContext, "[PdfClient] Tagged PDF generation enabled (generate_tagged_pdf + document_outline).");
    s.generate_tagged_pdf = 1;
    s.generate_document_outline = 1;
  }
  if (!pageRanges.empty()) {
    LogInfo(*logContext, "[PdfClient] Applying page_ranges: " + pageRanges);
    s.page_ranges = pageRanges;
  }

  // Chromium writes a temporary file beside the output, which replaces the output only
  // when the run succeeds; the completion holds it, so that it goes with the completion
  // whatever way the print ends.
  auto output = std::make_shared<OutputFile>(outputPath);
  if (!output->Open()) {
    Fail("PrintToPDF failed for: " + outputPath + " (" + output->error() + ")");
    return;
  }
  PdfClient* self = this;
  CefRefPtr<PdfPrintCallback> callback = new PdfPrintCallback(
      [self, b, output](const std::string& path, bool ok, const std::string& reason) {
        if (!ok) {
          output->Discard();
          self->Fail("PrintToPDF failed for: " + self->outputPath + " (" +
                     (reason.empty() ? "Chromium did not print the page" : reason) + ")");
          return;
        }
        if (self->finished.load()) return output->Discard();
        if (self->contentEndInk) self->ContentEndInk(output->WritePath());
        self->FinishSucceeded(*output, "PDF", "PrintToPDF failed for: ",
                              self->buildParseInfo || !self->webElementsSelectors.empty() ||
                                  self->HasConsoleReport(),
                              self->buildParseInfo || !self->webElementsSelectors.empty());
      });
  captureStarted.exchange(true);
  b->GetHost()->PrintToPDF(output->WritePath(), s, callback.get());
}
