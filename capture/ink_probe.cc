// Before printing in ink mode: the live page's canvas colour, fixed-position
// paint and trailing space, which the ink measurement after printing needs.
#include "capture/first_page.h"
#include "capture/page_script.h"
#include "client/devtools.h"
#include "client/pdf_client.h"
#include "common/text.h"

extern const char* const kInkProbeJs;

// Runs only for a current run. It applies the first-page offset, logs it, runs the ink probe
// script with the "@page :first" rule as its value, and stores the answer's numbers on the client
// before printing. An unreadable answer leaves every earlier value, fixedRects included, as it
// was.
void PdfClient::DoPrepareManagedTrimInk(CefRefPtr<CefBrowser> b) {
  if (IsStaleRun()) return;
  // This must come before the log line, since ApplyFirstPageOffset is what sets firstPageOffset.
  // The rule it returns is "" when the offset is 0.
  const std::string firstPageCss = ApplyFirstPageOffset(*this);
  std::string line = "[PdfClient] Managed trim (ink): paper trim disabled, measuring the trailing space and canvas";
  if (firstPageOffset > 0) line += ", first-page offset " + FormatNumber(firstPageOffset) + "pt";
  LogInfo(*logContext, line);
  PdfClient* self = this;
  EvaluateScript(b, FillPageScript(kInkProbeJs, "{ \"firstPageCss\": " + JsString(firstPageCss) + " }"), false,
                 [self, b](bool, const std::string& text) {
                   // The call's registration is given back before the finished check, so a
                   // conversion that ended in the meantime still frees it.
                   self->ReleaseDevToolsRegistration();
                   if (self->finished.load()) return;
                   LogInfo(*self->logContext, "[PdfClient] Ink measurements: " + text);
                   CefRefPtr<CefValue> v = EvaluateAnswer(text);
                   if (v && v->GetType() == VTYPE_DICTIONARY) {
                     CefRefPtr<CefDictionaryValue> d = v->GetDictionary();
                     self->trailPx = GetDictDouble(d, "tailPx");
                     self->paintEnd = GetDictDouble(d, "paintEnd");
                     self->canvasR = GetDictDouble(d, "canvasR");
                     self->canvasG = GetDictDouble(d, "canvasG");
                     self->canvasB = GetDictDouble(d, "canvasB");
                     self->canvasPainted = GetDictBool(d, "canvasPainted");
                     // The old rectangles are cleared only when the answer is a dictionary.
                     self->fixedRects.clear();
                     CefRefPtr<CefListValue> rects = d->GetType("fixedRects") == VTYPE_LIST ? d->GetList("fixedRects")
                                                                                             : nullptr;
                     // fixedRects is kept flat, four numbers per rectangle. Entries that are not
                     // lists, or that have fewer than four members, are skipped, and members past
                     // the fourth are ignored. A member that is not a number becomes 0. For
                     // example, [[0, 10.5, "x", 20, 99]] pushes 0, 10.5, 0, 20.
                     for (size_t i = 0; rects && i < rects->GetSize(); ++i) {
                       if (rects->GetType(i) != VTYPE_LIST) continue;
                       CefRefPtr<CefListValue> r = rects->GetList(i);
                       if (r->GetSize() < 4) continue;
                       for (size_t j = 0; j < 4; ++j) {
                         const cef_value_type_t t = r->GetType(j);
                         self->fixedRects.push_back(t == VTYPE_INT      ? r->GetInt(j)
                                                    : t == VTYPE_DOUBLE ? r->GetDouble(j)
                                                                        : 0.0);
                       }
                     }
                   }
                   // Printing goes ahead whatever the answer was, as long as the conversion has
                   // not finished.
                   self->DoPrintActual(b);
                 });
}
