// Changing the page before output: clicks and hiding by selector, then the
// branch by output format, with the isolation of one element for a partial PDF.
#include "capture/page_script.h"
#include "client/devtools.h"
#include "client/pdf_client.h"

extern const char* const kClickElementsJs;
extern const char* const kHideElementsJs;
extern const char* const kIsolateElementJs;

void PdfClient::WaitBeforeClicks(CefRefPtr<CefBrowser> b) {
  if (IsStaleRun()) return;
  if (!clickElementsSelectors.empty() && clickElementsDelayBefore > 0) {
    LogInfo(*logContext, "[PdfClient] Waiting " + std::to_string(clickElementsDelayBefore) + "ms before clicks...");
    PostStep(&PdfClient::DoClickElements, b, clickElementsDelayBefore);
    return;
  }
  DoClickElements(b);
}

void PdfClient::DoClickElements(CefRefPtr<CefBrowser> b) {
  if (IsStaleRun()) return;
  if (clickElementsSelectors.empty()) {
    DoHideElements(b);
    return;
  }
  LogInfo(*logContext, "[PdfClient] Clicking " + std::to_string(clickElementsSelectors.size()) + " selector(s)...");
  RunScriptInMainFrame(
      b, FillPageScript(kClickElementsJs, "{ \"selectors\": " + JsStringArray(clickElementsSelectors) + " }"));
  if (clickElementsDelayAfter > 0) {
    LogInfo(*logContext, "[PdfClient] Waiting " + std::to_string(clickElementsDelayAfter) + "ms after clicks...");
    PostStep(&PdfClient::DoHideElements, b, clickElementsDelayAfter);
    return;
  }
  DoHideElements(b);
}

void PdfClient::DoHideElements(CefRefPtr<CefBrowser> b) {
  if (IsStaleRun()) return;
  if (!hiddenWebElementsSelectors.empty()) {
    LogInfo(*logContext,
            "[PdfClient] Hiding " + std::to_string(hiddenWebElementsSelectors.size()) + " selector(s)...");
    RunScriptInMainFrame(
        b, FillPageScript(kHideElementsJs, "{ \"selectors\": " + JsStringArray(hiddenWebElementsSelectors) + " }"));
  }
  if (outputFormat == "png") {
    if (buildParseInfo) {
      PdfClient* self = this;
      CaptureDocumentMetadata(b, [self](CefRefPtr<CefBrowser> browser) { self->DoCaptureScreenshot(browser); });
    } else {
      DoCaptureScreenshot(b);
    }
  } else if (!visibleWebElementSelector.empty()) {
    DoIsolateVisibleElement(b);
  } else {
    DoAnchorInjection(b);
  }
}

void PdfClient::DoIsolateVisibleElement(CefRefPtr<CefBrowser> b) {
  if (IsStaleRun()) return;
  LogInfo(*logContext, "[PdfClient] Isolating element for partial conversion: " + visibleWebElementSelector);
  PdfClient* self = this;
  EvaluateScript(b, FillPageScript(kIsolateElementJs, "{ \"selector\": " + JsString(visibleWebElementSelector) + " }"),
                 false, [self, b](bool, const std::string& text) {
                   self->ReleaseDevToolsRegistration();
                   if (self->finished.load()) return;
                   double width = 0, height = 0;
                   CefRefPtr<CefValue> v = EvaluateAnswer(text);
                   if (v && v->GetType() == VTYPE_DICTIONARY) {
                     width = GetDictDouble(v->GetDictionary(), "width");
                     height = GetDictDouble(v->GetDictionary(), "height");
                   }
                   if (!(width > 0 && height > 0)) {
                     self->Fail("Element with the specified selector could not be found.");
                     return;
                   }
                   LogInfo(*self->logContext, "[PdfClient] Isolated element size: " + StreamNumber(width) + "x" +
                                                  StreamNumber(height) + "px");
                   self->DoAnchorInjection(b);
                 });
}
