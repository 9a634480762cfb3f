// The content height of the page, read apart from the window the page is shown in.
#include "capture/content_height.h"

#include "client/devtools.h"
#include "client/pdf_client.h"

const char* const kScrollHeightExpression =
    "Math.max(document.documentElement ? document.documentElement.scrollHeight : 0,"
    "document.body ? document.body.scrollHeight : 0)";

int AnswerNumber(const std::string& text) {
  CefRefPtr<CefValue> v = EvaluateAnswer(text);
  if (!v) return 0;
  if (v->GetType() == VTYPE_INT) return v->GetInt();
  if (v->GetType() == VTYPE_DOUBLE) {
    const double d = v->GetDouble();
    return d > -2147483649.0 && d < 2147483648.0 ? static_cast<int>(d) : 0;
  }
  return 0;
}

namespace {

CefRefPtr<CefDictionaryValue> Metrics(int width, int height, int screenHeight) {
  CefRefPtr<CefDictionaryValue> p = CefDictionaryValue::Create();
  p->SetInt("width", width);
  p->SetInt("height", height);
  p->SetInt("deviceScaleFactor", 1);
  p->SetBool("mobile", false);
  p->SetInt("screenWidth", width);
  p->SetInt("screenHeight", screenHeight);
  return p;
}

CefRefPtr<CefDictionaryValue> Lifecycle(const char* state) {
  CefRefPtr<CefDictionaryValue> p = CefDictionaryValue::Create();
  p->SetString("state", state);
  return p;
}

}  // namespace

void PdfClient::MeasureContentHeight(CefRefPtr<CefBrowser> b, std::function<void(int)> done) {
  PdfClient* self = this;
  EvaluateScript(b, kScrollHeightExpression, false, [self, b, done](bool, const std::string& text) {
    self->ReleaseDevToolsRegistration();
    const int h = AnswerNumber(text);
    const int width = self->renderHandler ? self->renderHandler->viewWidth : self->viewportWidth;
    const int view = self->renderHandler ? self->renderHandler->viewHeight : 0;
    // A page taller than its window has its own height. One that is not reads the window's:
    // when that window is ours (no viewportHeight), the page is read once more in a view 1 px
    // high, where nothing pads it. The page is frozen meanwhile, so that it never renders a
    // frame in that view: its scripts and observers only ever see the window.
    if (self->viewportHeight > 0 || view <= 1 || h > view) {
      done(h);
      return;
    }
    self->FireDevTools(b, "Page.setWebLifecycleState", Lifecycle("frozen"), false);
    self->FireDevTools(b, "Emulation.setDeviceMetricsOverride", Metrics(width, 1, view), false);
    self->EvaluateScript(b, kScrollHeightExpression, false, [self, h, done](bool, const std::string& text) {
      self->ReleaseDevToolsRegistration();
      const int own = AnswerNumber(text);
      done(own > 0 ? own : h);
    });
    // Sent at once, not after the answer: DevTools calls run in order, so the page wakes up
    // in its window.
    self->FireDevTools(b, "Emulation.clearDeviceMetricsOverride", nullptr, false);
    self->FireDevTools(b, "Page.setWebLifecycleState", Lifecycle("active"), false);
  });
}
