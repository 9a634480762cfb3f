#include "client/pdf_client.h"

#include <cmath>

PdfClient::PdfClient(const std::string& outputPath)
    : outputPath(outputPath), logContext(&g_log_context, [](LogContext*) {}) {}

PdfClient::~PdfClient() = default;

CefRefPtr<CefRenderHandler> PdfClient::GetRenderHandler() {
  if (renderHandler) return renderHandler;
  int height = 1;
  if (viewportHeight > 0) {
    height = viewportHeight;
  } else if (outputFormat != "png" && (contentEndMarker || contentEndInk || firstPageAvailableHeight > 0)) {
    // The view takes the shape of one page's printable area, so that the page's
    // layout height maps onto pages.
    const double pageWidth = landscape ? paperHeight : paperWidth;
    const double pageHeight = landscape ? paperWidth : paperHeight;
    const double printableWidth = pageWidth - marginLeft - marginRight;
    const double printableHeight = pageHeight - marginTop - marginBottom;
    if (printableWidth > 0 && printableHeight > 0) {
      const double h = std::round(viewportWidth * printableHeight / printableWidth);
      // Compared in double first: a huge or invalid value must not reach the int conversion.
      height = h >= 32767 ? 32767 : (h >= 1 ? static_cast<int>(h) : 1);
    }
  }
  renderHandler = new PdfRenderHandler(viewportWidth, height);
  return renderHandler;
}
