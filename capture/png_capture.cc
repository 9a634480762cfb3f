// The PNG route's end: lay the page out in a view as tall as the content (or the
// selected element), apart from its window and unheard by it, then write Chromium's
// screenshot of it to the output file.
#include <cmath>

#include "capture/base64.h"
#include "capture/content_height.h"
#include "capture/page_script.h"
#include "client/devtools.h"
#include "client/pdf_client.h"
#include "common/options.h"
#include "include/cef_parser.h"

extern const char* const kElementBoxJs;

namespace {

struct Box {
  double x = 0, y = 0, width = 0, height = 0;
  bool Found() const { return width > 0 && height > 0; }
};

// The element-box script's answer; all zero when there is no box.
Box ReadBox(const std::string& text) {
  Box box;
  CefRefPtr<CefValue> v = EvaluateAnswer(text);
  if (v && v->GetType() == VTYPE_DICTIONARY) {
    CefRefPtr<CefDictionaryValue> d = v->GetDictionary();
    box.x = GetDictDouble(d, "x");
    box.y = GetDictDouble(d, "y");
    box.width = GetDictDouble(d, "width");
    box.height = GetDictDouble(d, "height");
  }
  return box;
}

std::string ElementBoxScript(const std::string& selector) {
  return FillPageScript(kElementBoxJs, "{ \"selector\": " + JsString(selector) + " }");
}

void SendScreenshot(PdfClient* client, CefRefPtr<CefBrowser> browser);
void SaveScreenshot(PdfClient* client, bool success, const std::string& text);

// Whether Chromium could not show or capture it: a view over its limit, an image over its
// size. width and height are the captured part in CSS px, before the scale.
bool TooLarge(const PdfClient* c, int viewHeight, double width, double height) {
  const double k = c->scale > 0 ? c->scale / 100.0 : 1.0;
  const double w = width * k, h = height * k;
  return !(viewHeight <= kMaxViewSize && w <= kMaxViewSize && h <= kMaxViewSize && w * h <= kMaxImagePixels);
}

// A page too large for Chromium ends the conversion with the reason, not with Chromium's
// browser process.
bool FailWhenTooLarge(PdfClient* c, int viewHeight, double width, double height) {
  if (!TooLarge(c, viewHeight, width, height)) return false;
  const double k = c->scale > 0 ? c->scale / 100.0 : 1.0;
  const double w = width * k, h = height * k;
  const auto px = [](double v) { return std::to_string(static_cast<long long>(std::ceil(std::min(v, 1e18)))); };
  c->Fail("The page is too large for a PNG: " + px(w) + " x " + px(h) + " px from a view " +
          std::to_string(c->viewportWidth) + " x " + std::to_string(viewHeight) + " px; Chromium captures at most " +
          std::to_string(kMaxViewSize) + " px a side and " + std::to_string(static_cast<long long>(kMaxImagePixels)) +
          " pixels.");
  return true;
}

}  // namespace

void PdfClient::DoCaptureScreenshot(CefRefPtr<CefBrowser> b) {
  if (IsStaleRun()) return;
  pngImagesAwaited = false;
  PdfClient* self = this;
  if (!visibleWebElementSelector.empty()) {
    LogInfo(*logContext, "[PdfClient] Measuring bbox for selector: " + visibleWebElementSelector);
    EvaluateScript(b, ElementBoxScript(visibleWebElementSelector), false, [self, b](bool, const std::string& text) {
      self->ReleaseDevToolsRegistration();
      if (self->finished.load()) return;
      const Box box = ReadBox(text);
      if (!box.Found()) {
        self->Fail("Element with the specified selector could not be found.");
        return;
      }
      LogInfo(*self->logContext, "[PdfClient] bbox x=" + StreamNumber(box.x) + " y=" + StreamNumber(box.y) +
                                     " w=" + StreamNumber(box.width) + " h=" + StreamNumber(box.height));
      self->hasClip = true;
      self->clipX = box.x;
      self->clipY = box.y;
      self->clipWidth = box.width;
      self->clipHeight = box.height;
      const double bottom = std::ceil(box.y + box.height);
      // A bottom that no view could hold is clamped; the view needs at least one pixel.
      const double tall = std::min(bottom + 1, 2147483647.0);
      self->contentHeight = tall >= 1 ? static_cast<int>(tall) : 1;
      if (FailWhenTooLarge(self, self->contentHeight, box.width, box.height)) return;
      self->SetShotView(b, self->contentHeight);
    });
    return;
  }
  LogInfo(*logContext, "[PdfClient] Measuring page height for PNG screenshot...");
  // A page measured in shorter views is shot in the view found while it stands, when even a
  // shot of its whole window would fit.
  const int window = WindowHeight();
  const bool shoot = enableJavascript && viewportHeight == 0 && !TooLarge(this, window + 1, viewportWidth, window + 1);
  MeasureContentHeight(b, [self, b](int h) {
    // Past the largest view height the one more pixel would not fit.
    if (h < 1 || h == 2147483647) h = self->viewportWidth;
    self->contentHeight = h + 1;
    std::string line = "[PdfClient] PNG content height: " + std::to_string(self->contentHeight) + "px";
    if (self->viewportHeight > 0) line += " (will clip to " + std::to_string(self->viewportHeight) + "px)";
    LogInfo(*self->logContext, line);
    if (FailWhenTooLarge(self, self->contentHeight, self->viewportWidth,
                         self->viewportHeight > 0 ? self->viewportHeight : self->contentHeight))
      return;
    std::string shot;
    shot.swap(self->pngShot);
    if (!shot.empty()) {
      if (self->finished.load() || self->IsStaleRun()) return;
      self->captureStarted.exchange(true);
      return SaveScreenshot(self, true, shot);
    }
    self->SetShotView(b, self->contentHeight);
  }, shoot);
}

void PdfClient::SetShotView(CefRefPtr<CefBrowser> b, int viewHeight) {
  if (finished.load() || IsStaleRun()) return;
  PdfClient* self = this;
  // The shot's view is an emulation of the engine's own, not the window's: the window stays
  // as the page knows it, and giving the view back is clearing the emulation.
  auto resize = [self, b, viewHeight] {
    self->shotView = viewHeight;
    CefRefPtr<PdfRenderHandler> window = self->renderHandler;
    const int width = window ? window->viewWidth : self->viewportWidth;
    const int height = window ? window->viewHeight : self->WindowHeight();
    self->FireDevTools(b, "Emulation.setDeviceMetricsOverride", ViewOverride(width, viewHeight, height), false);
    self->PostStep(&PdfClient::DoCapturePng, b, 200);
  };
  // Without page scripts nothing can hear the view.
  if (!enableJavascript) return resize();
  // Held before the view changes: the hold notes the sizes and matches the page was last
  // told, which the view's return then leaves unheard. The page runs on meanwhile, its size
  // events and observer notices kept from it, so that its images load and its frames draw.
  shotHeld = true;
  HoldOtherFrames(*this, b, "hold");
  // The hold is the page's document-start script's, in the page's own world.
  EvaluateScript(
      b, MeasurementHoldCall(*this, "hold"), false,
      [self, b, resize](bool, const std::string&) {
        self->ReleaseDevToolsRegistration();
        if (self->finished.load() || self->IsStaleRun()) return self->EndShot(b);
        resize();
      },
      ScriptWorld::kPage);
}

void PdfClient::EndShot(CefRefPtr<CefBrowser> b) {
  if (!b) return;
  // The window's view comes back before the page is let go: the hold keeps from it the
  // events of that return, which leave its sizes as it last heard them.
  if (shotView) {
    shotView = 0;
    FireDevTools(b, "Emulation.clearDeviceMetricsOverride", CefDictionaryValue::Create(), false);
  }
  if (shotHeld) {
    shotHeld = false;
    RunScriptInMainFrame(b, MeasurementHoldCall(*this, "release"));
    HoldOtherFrames(*this, b, "release");
  }
}

void PdfClient::DoCapturePng(CefRefPtr<CefBrowser> b) {
  if (finished.load() || IsStaleRun()) return EndShot(b);  // nothing is written after the outcome
  PdfClient* self = this;
  // The view made as tall as the capture shows the page's lazy images: the ones it set
  // loading arrive first. Without page scripts the page cannot say which images it loads.
  if (!pngImagesAwaited && lazyImagesLoadingEnabled && enableJavascript) {
    pngImagesAwaited = true;
    AwaitPageImages(b, [self, b] { self->DoCapturePng(b); });
    return;
  }

  if (!hasClip || visibleWebElementSelector.empty()) {
    const int window = WindowHeight();
    if (hasClip || viewportHeight > 0 || shotView != contentHeight || contentHeight <= window) {
      SendScreenshot(this, b);
      return;
    }
    // A page whose height follows its window (100vh, a script sizing to innerHeight) grows
    // with the view made as tall as its content, pushing its own content out of the shot. It
    // is captured in its window instead, the content below the window taken beyond it. A view
    // no taller than the window leaves it nothing to grow into: what stands out of a shorter
    // one is a transition that the view's change started, not a page that follows its view.
    EvaluateScript(b, kScrollHeightExpression, false, [self, b, window](bool, const std::string& text) {
      self->ReleaseDevToolsRegistration();
      if (self->finished.load() || self->IsStaleRun()) return self->EndShot(b);
      const int h = AnswerNumber(text);
      if (h <= self->contentHeight) {
        SendScreenshot(self, b);
        return;
      }
      LogInfo(*self->logContext, "[PdfClient] The page grew to " + std::to_string(h) + "px in the " +
                                     std::to_string(self->contentHeight) + "px view; capturing it in a " +
                                     std::to_string(window) + "px window");
      // Still held: the page hears nothing of its window's return either.
      self->shotView = 0;
      self->FireDevTools(b, "Emulation.clearDeviceMetricsOverride", CefDictionaryValue::Create(), false);
      self->PostStep(&PdfClient::DoCapturePng, b, 200);
    });
    return;
  }
  // The shot's view can move or resize the element (heights in vh, media queries): its box is
  // read again in the view that is captured, or the shot would show whatever now lies where
  // it stood.
  EvaluateScript(b, ElementBoxScript(visibleWebElementSelector), false, [self, b](bool, const std::string& text) {
    self->ReleaseDevToolsRegistration();
    if (self->finished.load() || self->IsStaleRun()) return self->EndShot(b);
    const Box box = ReadBox(text);
    const bool moved = box.x != self->clipX || box.y != self->clipY || box.width != self->clipWidth ||
                       box.height != self->clipHeight;
    // Without a box now, the first one stands.
    if (box.Found() && moved) {
      LogInfo(*self->logContext, "[PdfClient] bbox after resize x=" + StreamNumber(box.x) + " y=" +
                                     StreamNumber(box.y) + " w=" + StreamNumber(box.width) + " h=" +
                                     StreamNumber(box.height));
      self->clipX = box.x;
      self->clipY = box.y;
      self->clipWidth = box.width;
      self->clipHeight = box.height;
    }
    SendScreenshot(self, b);
  });
}

namespace {

void SendScreenshot(PdfClient* self, CefRefPtr<CefBrowser> b) {
  LogInfo(*self->logContext, "[PdfClient] Starting Page.captureScreenshot...");
  const double s = self->scale > 0 ? self->scale / 100.0 : 1.0;
  CefRefPtr<CefDictionaryValue> params = CefDictionaryValue::Create();
  params->SetString("format", "png");
  auto setClip = [&](double x, double y, double w, double h) {
    CefRefPtr<CefDictionaryValue> clip = CefDictionaryValue::Create();
    clip->SetDouble("x", x);
    clip->SetDouble("y", y);
    clip->SetDouble("width", w);
    clip->SetDouble("height", h);
    clip->SetDouble("scale", s);
    params->SetDictionary("clip", clip);
    // The clip is in document coordinates: without this a clip outside the
    // visual viewport (a page scrolled by its own fragment or script) comes
    // back white, without an error.
    params->SetBool("captureBeyondViewport", true);
  };
  if (self->hasClip)
    setClip(self->clipX, self->clipY, self->clipWidth, self->clipHeight);
  else if (self->viewportHeight > 0)
    setClip(0, 0, self->viewportWidth, self->viewportHeight);
  else if (s != 1.0 || self->shotView != self->contentHeight)
    setClip(0, 0, self->viewportWidth, self->contentHeight);  // the content, beyond a shorter view too
  self->captureStarted.exchange(true);
  // Beyond the view Chromium lays the page out in views of its own: the page is still held,
  // and neither hears nor draws for them.
  self->CallDevTools(b, "Page.captureScreenshot", params, [self, b](bool success, const std::string& text) {
    self->ReleaseDevToolsRegistration();
    self->EndShot(b);
    SaveScreenshot(self, success, text);
  });
}

// Chromium's answer to Page.captureScreenshot, written to the output.
void SaveScreenshot(PdfClient* self, bool success, const std::string& text) {
  if (!success) {
    self->Fail("Page.captureScreenshot DevTools call failed.");
    return;
  }
  std::string data;
  CefRefPtr<CefValue> parsed = CefParseJSON(text, JSON_PARSER_RFC);
  if (parsed && parsed->GetType() == VTYPE_DICTIONARY && parsed->GetDictionary()->GetType("data") == VTYPE_STRING)
    data = parsed->GetDictionary()->GetString("data").ToString();
  if (data.empty()) {
    self->Fail("Page.captureScreenshot: no image data in response.");
    return;
  }
  const std::string bytes = Base64Decode(data);
  OutputFile output(self->outputPath);
  if (!output.Open() || !output.Write(bytes.data(), bytes.size())) {
    self->Fail("Failed to write output file: " + self->outputPath + " (" + output.error() + ")");
    return;
  }
  self->FinishSucceeded(output, "PNG", "Failed to write output file: ",
                        self->buildParseInfo || self->HasConsoleReport(), self->buildParseInfo);
}

}  // namespace
