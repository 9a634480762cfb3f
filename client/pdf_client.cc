#include "client/pdf_client.h"

#include "common/temp_path.h"

#include <cmath>

namespace {

// A JavaScript name nobody else can know: "vtrx" and 32 random hexadecimal digits.
std::string UnguessableName() {
  std::string name = "vtrx";
  for (char c : MakeUuid())
    if (c != '-') name += c;
  return name;
}

}  // namespace

PdfClient::PdfClient(const std::string& outputPath)
    : outputPath(outputPath), measurementHoldName(UnguessableName()), lazyChannelName(UnguessableName()), logContext(&g_log_context, [](LogContext*) {}) {}

PdfClient::~PdfClient() = default;

CefRefPtr<CefRenderHandler> PdfClient::GetRenderHandler() {
  if (renderHandler) return renderHandler;
  renderHandler = new PdfRenderHandler(viewportWidth, viewportHeight > 0 ? viewportHeight : WindowHeight());
  return renderHandler;
}

int PdfClient::WindowHeight() const {
  // Pages react to the window they are shown in (observers, vh units, scripts reading
  // innerHeight): without a set height they get a realistic one, and the content height is
  // measured apart from it. A PNG's page sees the window of a desktop browser; a PDF's page
  // sees one printed page, the printable area's shape at the view width, but no less than
  // the lazy-image scroll step: a shorter window would leave bands that no step shows.
  if (outputFormat == "png") return kWindowHeight;
  const double pageWidth = landscape ? paperHeight : paperWidth;
  const double pageHeight = landscape ? paperWidth : paperHeight;
  const double printableWidth = pageWidth - marginLeft - marginRight;
  const double printableHeight = pageHeight - marginTop - marginBottom;
  if (!(printableWidth > 0 && printableHeight > 0)) return kWindowHeight;
  const double h = std::round(viewportWidth * printableHeight / printableWidth);
  // Compared in double first: a huge or invalid value must not reach the int conversion.
  return h >= 32767 ? 32767 : (h >= kWindowHeight ? static_cast<int>(h) : kWindowHeight);
}
