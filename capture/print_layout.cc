// Before printing: fit wide content to the paper, measure the page height, and
// choose how the PDF is printed.
#include <algorithm>
#include <cmath>

#include "capture/content_height.h"
#include "client/devtools.h"
#include "client/pdf_client.h"
#include "common/options.h"
#include "common/text.h"

namespace {

void TakePrintRoute(PdfClient* c, CefRefPtr<CefBrowser> b) {
  if (c->contentEndInk)
    c->DoPrepareManagedTrimInk(b);
  else if (c->contentEndMarker || c->firstPageAvailableHeight > 0)
    c->DoPrepareManagedTrim(b);
  else
    c->DoPrintActual(b);
}

}  // namespace

void PdfClient::DoPrint(CefRefPtr<CefBrowser> b) {
  if (IsStaleRun()) return;
  if (fitWideContent && !fitWideContentDone && viewportHeight == 0 && outputFormat != "png") {
    DoFitWideContent(b);
    return;
  }
  // The anchor step reads the scroll height in the window: no more than the window of our
  // own is the window's height, not the content's.
  const bool paddedByWindow = viewportHeight == 0 && renderHandler && contentHeight <= renderHandler->viewHeight;
  if (contentHeight != 0 && !paddedByWindow) {
    TakePrintRoute(this, b);
    return;
  }
  LogInfo(*logContext, "[PdfClient] Measuring page height for PDF auto-fit...");
  PdfClient* self = this;
  MeasureContentHeight(b, [self, b](int h) {
    if (h > 0) {
      self->contentHeight = h + 1;
      LogInfo(*self->logContext,
              "[PdfClient] PDF content height: " + std::to_string(h + 1) + "px (incl. +1px rounding guard)");
    }
    TakePrintRoute(self, b);
  });
}

void PdfClient::DoFitWideContent(CefRefPtr<CefBrowser> b) {
  if (IsStaleRun()) return;
  fitWideContentDone = true;
  LogInfo(*logContext, "[PdfClient] fitWideContent: measuring the laid-out width...");
  PdfClient* self = this;
  EvaluateScript(
      b,
      "Math.max(document.documentElement ? document.documentElement.scrollWidth : 0,"
      "document.body ? document.body.scrollWidth : 0)",
      false, [self, b](bool, const std::string& text) {
        self->ReleaseDevToolsRegistration();
        const int w = AnswerNumber(text);
        const int vw = self->viewportWidth;
        if (static_cast<int64_t>(w) <= static_cast<int64_t>(vw) + 1) {
          LogInfo(*self->logContext,
                  "[PdfClient] fitWideContent: the content fits the viewport (" + std::to_string(w) + "px).");
          self->DoPrint(b);
          return;
        }
        // Four times the view at most, and no wider than Chromium lays out, nor than makes a
        // sheet it can print.
        const double paperCap = std::floor(vw * kMaxPaperSize / std::max(self->paperWidth, self->paperHeight));
        const int64_t cap = std::min<int64_t>({int64_t{4} * vw, kMaxViewSize, static_cast<int64_t>(paperCap)});
        const int nw = static_cast<int>(std::min<int64_t>(w, cap));
        const double k = static_cast<double>(nw) / vw;
        LogInfo(*self->logContext, "[PdfClient] fitWideContent: content " + std::to_string(w) + "px wide in a " +
                                       std::to_string(vw) + "px viewport; laying out at " + std::to_string(nw) +
                                       "px" + (cap < w ? " (the cap)" : "") + ", paper scaled by " +
                                       FormatNumber(k) + ".");
        self->viewportWidth = nw;
        self->paperWidth *= k;
        self->paperHeight *= k;
        self->marginTop *= k;
        self->marginBottom *= k;
        self->marginLeft *= k;
        self->marginRight *= k;
        if (self->firstPageAvailableHeight > 0) self->firstPageAvailableHeight *= k;
        self->fitWideContentScale = k;
        if (self->renderHandler) {
          self->renderHandler->viewWidth = nw;
          b->GetHost()->WasResized();
        }
        // Give Chromium the time to lay the page out at the new width.
        self->PostStep(&PdfClient::DoPrint, b, 100);
      });
}
