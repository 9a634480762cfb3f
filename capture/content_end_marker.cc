// Before printing in content-end mode: a marker link placed after the page's
// last painted content carries where the content ends into the PDF.
#include <cmath>

#include "capture/first_page.h"
#include "capture/page_script.h"
#include "client/devtools.h"
#include "client/pdf_client.h"
#include "common/text.h"

// Page script that places the marker, filled with the first-page CSS, the link prefix and the
// scale.
extern const char* const kContentEndMarkerJs;

// Resets firstPageOffset, then sets it to how far the printable height exceeds the first page's
// available height. For example, 842pt paper with 36pt margins gives 770pt printable; with 700pt
// available the offset is 70pt, and the CSS asks for a 106pt first-page top margin. No offset
// returns an empty string.
std::string ApplyFirstPageOffset(PdfClient& c) {
  c.firstPageOffset = 0;
  if (c.firstPageAvailableHeight > 0) {
    const double extent = c.landscape ? c.paperWidth : c.paperHeight;
    const double printable = extent - c.marginTop - c.marginBottom;
    if (printable > c.firstPageAvailableHeight) c.firstPageOffset = printable - c.firstPageAvailableHeight;
  }
  if (!(c.firstPageOffset > 0)) return "";
  return "@page :first { margin-top: " + FormatNumber(c.marginTop + c.firstPageOffset) +
         "pt !important; margin-bottom: " + FormatNumber(c.marginBottom) + "pt !important; }";
}

void PdfClient::DoPrepareManagedTrim(CefRefPtr<CefBrowser> b) {
  if (IsStaleRun()) return;
  const std::string firstPageCss = ApplyFirstPageOffset(*this);
  // k converts CSS pixels to points at the print scale, since 96 CSS px make 72pt.
  const std::string values = "{ \"firstPageCss\": " + JsString(firstPageCss) + ", \"prefix\": " +
                             JsString(kContentEndLinkPrefix) + ", \"k\": " +
                             FormatNumber(ComputePrintScale() * 72 / 96) + " }";
  std::string line = "[PdfClient] Managed trim: paper trim disabled, appending content-end marker";
  if (firstPageOffset > 0) line += ", first-page offset " + FormatNumber(firstPageOffset) + "pt";
  LogInfo(*logContext, line);
  PdfClient* self = this;
  EvaluateScript(b, FillPageScript(kContentEndMarkerJs, values), false, [self, b](bool, const std::string& text) {
    self->ReleaseDevToolsRegistration();
    if (self->finished.load()) return;
    LogInfo(*self->logContext, "[PdfClient] Content-end marker placed: " + text);
    CefRefPtr<CefValue> v = EvaluateAnswer(text);
    if (v && v->GetType() == VTYPE_DICTIONARY) {
      // The content height is the marker's bottom plus the trail, rounded up and capped at the int
      // maximum. A sum that is not positive leaves contentHeight as it was, and printing follows
      // either way.
      const double s =
          GetDictDouble(v->GetDictionary(), "markerBottom") + GetDictDouble(v->GetDictionary(), "trailPx");
      if (s > 0) self->contentHeight = s < 2147483647.0 ? static_cast<int>(std::ceil(s)) : 2147483647;
    }
    self->DoPrintActual(b);
  });
}
