// Reading the page's height and the numbers that evaluations answer.
#pragma once

#include <string>

#include "include/cef_browser.h"

// The document's scroll height: the content's, or the view's when the content is shorter.
extern const char* const kScrollHeightExpression;

// The number an evaluation answered: an int as is, a double truncated, else 0.
int AnswerNumber(const std::string& text);

class PdfClient;

// The page's hold on its observers and size events, taken ("hold") or given back
// ("release") in every frame but the main one, fire and forget.
void HoldOtherFrames(const PdfClient& client, CefRefPtr<CefBrowser> browser, const std::string& step);

// The call of the hold in a frame's own world: does nothing where there is none.
std::string MeasurementHoldCall(const PdfClient& client, const std::string& step);

// "Emulation.setDeviceMetricsOverride" parameters of a view viewHeight px tall in the
// window's width and screen. "Emulation.clearDeviceMetricsOverride" gives the window's
// view back: the browser layer keeps the window's own size as its metrics.
CefRefPtr<CefDictionaryValue> ViewOverride(int width, int viewHeight, int windowHeight);
