// Steps whose page work is not built yet: each passes the pipeline on unchanged.
#include "client/pdf_client.h"

// Only this step records lazyScroll as "off" and checks finished; it then goes straight to the
// click wait.
void PdfClient::DoLazyImageScroll(CefRefPtr<CefBrowser> b) {
  if (IsStaleRun() || finished.load()) return;
  lazyScroll = "off";
  WaitBeforeClicks(b);
}
// These two steps do no stale-run check of their own: WaitBeforeClicks makes it.
void PdfClient::DoLazyImageEagerLoad(CefRefPtr<CefBrowser> b) { WaitBeforeClicks(b); }
void PdfClient::DoLazyImageScrollRun(CefRefPtr<CefBrowser> b) { WaitBeforeClicks(b); }

void PdfClient::WaitBeforeClicks(CefRefPtr<CefBrowser> b) {
  if (IsStaleRun()) return;
  DoClickElements(b);
}
void PdfClient::DoClickElements(CefRefPtr<CefBrowser> b) {
  if (IsStaleRun()) return;
  DoHideElements(b);
}
// With png output the screenshot step runs. With a visible-element selector, isolation runs before
// the anchors. Otherwise the anchors run, then the bookmarks, then DoPrint.
void PdfClient::DoHideElements(CefRefPtr<CefBrowser> b) {
  if (IsStaleRun()) return;
  if (outputFormat == "png") {
    DoCaptureScreenshot(b);
  } else if (!visibleWebElementSelector.empty()) {
    DoIsolateVisibleElement(b);
  } else {
    DoAnchorInjection(b);
  }
}
void PdfClient::DoIsolateVisibleElement(CefRefPtr<CefBrowser> b) {
  if (IsStaleRun()) return;
  DoAnchorInjection(b);
}
void PdfClient::DoAnchorInjection(CefRefPtr<CefBrowser> b) {
  if (IsStaleRun()) return;
  DoBookmarkInjection(b);
}
// In a stale run next is never called. Otherwise it gets the same browser back at once.
void PdfClient::CaptureDocumentMetadata(CefRefPtr<CefBrowser> b, std::function<void(CefRefPtr<CefBrowser>)> next) {
  if (IsStaleRun()) return;
  next(b);
}
void PdfClient::DoBookmarkInjection(CefRefPtr<CefBrowser> b) {
  if (IsStaleRun()) return;
  DoPrint(b);
}
// Both managed-trim preparations print directly without a stale-run check, and ContentEndInk does
// nothing with the PDF path.
void PdfClient::DoPrepareManagedTrim(CefRefPtr<CefBrowser> b) { DoPrintActual(b); }
void PdfClient::DoPrepareManagedTrimInk(CefRefPtr<CefBrowser> b) { DoPrintActual(b); }
void PdfClient::ContentEndInk(const std::string& pdfPath) {}
void PdfClient::DoCaptureScreenshot(CefRefPtr<CefBrowser> b) {
  if (IsStaleRun()) return;
  // Every PNG request, including one through DoCapturePng, ends here in Fail.
  Fail("PNG output is not available yet.");
}
void PdfClient::DoCapturePng(CefRefPtr<CefBrowser> b) { DoCaptureScreenshot(b); }
