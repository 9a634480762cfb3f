// Changing the page before output: clicks and hiding by selector, then the
// branch by output format, with the isolation of one element for a partial PDF.
#include "capture/page_script.h"
#include "client/devtools.h"
#include "client/pdf_client.h"

// Page script texts, each filled by FillPageScript with a JSON object naming its selectors.
extern const char* const kClickElementsJs;
extern const char* const kHideElementsJs;
extern const char* const kIsolateElementJs;

namespace {

// After the clicks and the hiding: the PNG capture, the isolation of one element, or the anchors.
void TakeOutputRoute(PdfClient* c, CefRefPtr<CefBrowser> b) {
  // Both PDF branches reach the anchors, because DoIsolateVisibleElement goes on to
  // DoAnchorInjection once the element is found.
  if (c->IsStaleRun()) return;
  if (c->outputFormat == "png") {
    if (c->buildParseInfo) {
      c->CaptureDocumentMetadata(b, [c](CefRefPtr<CefBrowser> browser) { c->DoCaptureScreenshot(browser); });
    } else {
      c->DoCaptureScreenshot(b);
    }
  } else if (!c->visibleWebElementSelector.empty()) {
    c->DoIsolateVisibleElement(b);
  } else {
    c->DoAnchorInjection(b);
  }
}

}  // namespace

// Waits only when there are selectors to click and a positive delay. PostStep then runs
// DoClickElements after clickElementsDelayBefore milliseconds.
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
  PdfClient* self = this;
  // Shared by both paths, so the post-click delay also applies when page scripts are off and
  // nothing was clicked.
  const auto next = [self, b] {
    if (self->clickElementsDelayAfter > 0) {
      LogInfo(*self->logContext,
              "[PdfClient] Waiting " + std::to_string(self->clickElementsDelayAfter) + "ms after clicks...");
      self->PostStep(&PdfClient::DoHideElements, b, self->clickElementsDelayAfter);
      return;
    }
    self->DoHideElements(b);
  };
  // Without page scripts there is nothing to click for.
  if (!enableJavascript) return next();
  EvaluateScript(
      b, FillPageScript(kClickElementsJs, "{ \"selectors\": " + JsStringArray(clickElementsSelectors) + " }"), false,
      [self, next](bool, const std::string&) {
        self->ReleaseDevToolsRegistration();
        if (self->finished.load()) return;
        next();
      });
}

void PdfClient::DoHideElements(CefRefPtr<CefBrowser> b) {
  if (IsStaleRun()) return;
  // With no hide selectors the output route is taken at once, with no script run.
  if (hiddenWebElementsSelectors.empty()) return TakeOutputRoute(this, b);
  LogInfo(*logContext, "[PdfClient] Hiding " + std::to_string(hiddenWebElementsSelectors.size()) + " selector(s)...");
  // Without page scripts nothing is hidden.
  if (!enableJavascript) return TakeOutputRoute(this, b);
  PdfClient* self = this;
  EvaluateScript(
      b, FillPageScript(kHideElementsJs, "{ \"selectors\": " + JsStringArray(hiddenWebElementsSelectors) + " }"), false,
      [self, b](bool, const std::string&) {
        self->ReleaseDevToolsRegistration();
        if (self->finished.load()) return;
        TakeOutputRoute(self, b);
      });
}

// The isolation script answers the element's width and height, and the run fails unless both are
// positive.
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
                   // A missing or non-object answer leaves both sizes at 0 and fails here; NaN
                   // fails as well, because every comparison with it is false.
                   if (!(width > 0 && height > 0)) {
                     self->Fail("Element with the specified selector could not be found.");
                     return;
                   }
                   LogInfo(*self->logContext, "[PdfClient] Isolated element size: " + StreamNumber(width) + "x" +
                                                  StreamNumber(height) + "px");
                   self->DoAnchorInjection(b);
                 });
}
