// Printing the page to the output PDF, and the end of the PDF route.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <unistd.h>

#include "client/pdf_client.h"
#include "common/options.h"
#include "common/temp_path.h"
#include "common/text.h"
#include "include/cef_app.h"
#include "pdfink/document.h"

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

namespace {

// The sheets of a printed file; 0 when it cannot be read.
size_t SheetCount(const std::string& path) {
  pdfink::Document doc;
  return doc.Open(path, nullptr) ? doc.Pages().size() : 0;
}

void Print(CefRefPtr<CefBrowser> b, const std::string& path, const CefPdfPrintSettings& settings,
           std::function<void(bool ok, const std::string& reason)> done) {
  CefRefPtr<PdfPrintCallback> callback = new PdfPrintCallback(
      [done](const std::string&, bool ok, const std::string& reason) { done(ok, reason); });
  b->GetHost()->PrintToPDF(path, settings, callback.get());
}

// A fresh file for a print that is only read back: in the run's own folder when it has one.
std::string ScratchPdf(const std::string& folder) {
  std::string path = (folder.empty() ? TempBase() : folder) + "/.vtrx_sheets_XXXXXX.pdf";
  const int fd = mkstemps(path.data(), 4);
  if (fd < 0) return "";
  close(fd);
  return path;
}

// "" when the whole file went into the output, else why not.
std::string CopyInto(const std::string& from, OutputFile& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return strerror(errno);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return "the printed file could not be read back";
  return to.Write(bytes.data(), bytes.size()) ? "" : to.error();
}

}  // namespace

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

  // Only the plain route shortens a single-page paper to its content, unless that sheet
  // would not hold it.
  bool trimmed = false;
  if (contentHeight > 0 && (viewportHeight == 0 || allowPdfCut) && !contentEndMarker && !contentEndInk &&
      !(firstPageAvailableHeight > 0) && trimAttempt < 2) {
    const double extent = landscape ? paperWidth : paperHeight;
    const double target = std::max(printScale * contentHeight * 0.75 + marginTop + marginBottom, kMinPaperSize);
    if (extent > target) {
      LogInfo(*logContext, "[PdfClient] Trimming paper height from " + FormatNumber(extent) + "pt to content height " +
                               FormatNumber(target) + "pt.");
      untrimmedExtent = extent;
      trimmed = true;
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
  // when the run succeeds; the completions hold it, so that it goes with them whatever
  // way the print ends.
  auto output = std::make_shared<OutputFile>(outputPath);
  if (!output->Open()) {
    Fail("PrintToPDF failed for: " + outputPath + " (" + output->error() + ")");
    return;
  }
  PdfClient* self = this;
  auto failed = [self, output](const std::string& reason) {
    output->Discard();
    self->Fail("PrintToPDF failed for: " + self->outputPath + " (" +
               (reason.empty() ? "Chromium did not print the page" : reason) + ")");
  };
  auto succeeded = [self, output] {
    if (self->contentEndInk) self->ContentEndInk(output->WritePath());
    self->FinishSucceeded(*output, "PDF", "PrintToPDF failed for: ",
                          self->buildParseInfo || !self->webElementsSelectors.empty() || self->HasConsoleReport(),
                          self->buildParseInfo || !self->webElementsSelectors.empty());
  };
  // What stands beyond the content measured (a print style, text that a scale wraps more)
  // can carry a trimmed sheet over onto another one: such a sheet is printed again.
  auto spilled = [self, b, output](size_t sheets) {
    if (sheets <= 1) return false;
    output->Discard();
    self->ReprintTrimmedSheet(b, sheets);
    return true;
  };
  captureStarted.exchange(true);

  // The sheets are counted on the whole print, before a page range picks from it, and in a
  // file that can be read back (not a pipe or a device).
  if (trimmed && (output->InPlace() || !pageRanges.empty())) {
    const std::string scratch = ScratchPdf(scratchDir);
    if (scratch.empty()) return failed("no temporary file to count the sheets: " + std::string(strerror(errno)));
    CefPdfPrintSettings whole = s;
    whole.page_ranges = CefString();
    Print(b, scratch, whole, [self, b, output, s, scratch, failed, succeeded, spilled](bool ok, const std::string& why) {
      const size_t sheets = ok ? SheetCount(scratch) : 0;
      const bool copy = ok && self->pageRanges.empty() && sheets <= 1 && !self->finished.load();
      const std::string copyError = copy ? CopyInto(scratch, *output) : "";
      std::remove(scratch.c_str());
      if (!ok) return failed(why);
      if (self->finished.load()) return output->Discard();
      if (spilled(sheets)) return;
      if (self->pageRanges.empty()) return copyError.empty() ? succeeded() : failed(copyError);
      Print(b, output->WritePath(), s, [self, output, failed, succeeded](bool ok, const std::string& why) {
        if (!ok) return failed(why);
        if (self->finished.load()) return output->Discard();
        succeeded();
      });
    });
    return;
  }
  Print(b, output->WritePath(), s, [self, output, trimmed, failed, succeeded, spilled](bool ok, const std::string& why) {
    if (!ok) return failed(why);
    if (self->finished.load()) return output->Discard();
    if (trimmed && spilled(SheetCount(output->WritePath()))) return;
    succeeded();
  });
}

void PdfClient::ReprintTrimmedSheet(CefRefPtr<CefBrowser> b, size_t sheets) {
  const std::string printed =
      "[PdfClient] The sheet trimmed to the content printed as " + std::to_string(sheets) + " sheets; ";
  // First in a window as tall as the sheet, so that a page that sizes itself to its window
  // (a script reading innerHeight) fits the sheet; failing that, on the whole sheet in the
  // page's own window.
  if (landscape)
    paperWidth = untrimmedExtent;
  else
    paperHeight = untrimmedExtent;
  if (trimAttempt == 0 && renderHandler) {
    trimAttempt = 1;
    LogInfo(*logContext, printed + "printing it again in a window as tall as the sheet (" +
                             std::to_string(contentHeight) + "px).");
    renderHandler->viewHeight = contentHeight;
  } else {
    trimAttempt = 2;
    LogInfo(*logContext, printed + "printing the whole sheet.");
    if (renderHandler) renderHandler->viewHeight = viewportHeight > 0 ? viewportHeight : WindowHeight();
  }
  b->GetHost()->WasResized();
  // Time for the page to lay itself out in the new window.
  PostStep(&PdfClient::DoPrintActual, b, 100);
}
