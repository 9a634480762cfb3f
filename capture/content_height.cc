// The content height of the page, read apart from the window the page is shown in.
#include "capture/content_height.h"

#include "client/devtools.h"
#include "client/pdf_client.h"

extern const char* const kOwnHeightJs;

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

void PdfClient::MeasureContentHeight(CefRefPtr<CefBrowser> b, std::function<void(int)> done) {
  PdfClient* self = this;
  EvaluateScript(b, kScrollHeightExpression, false, [self, b, done](bool, const std::string& text) {
    self->ReleaseDevToolsRegistration();
    const int h = AnswerNumber(text);
    const int view = self->renderHandler ? self->renderHandler->viewHeight : 0;
    // A page taller than its window has its own height. One that is not reads the window's:
    // when that window is ours (no viewportHeight), where the content ends is read in it.
    // The window is left as it is: a page shown in another one, however briefly, can react
    // to it, and one that is hidden or frozen to keep it from reacting sees that instead.
    if (self->viewportHeight > 0 || view <= 1 || h > view) {
      done(h);
      return;
    }
    self->EvaluateScript(b, kOwnHeightJs, false, [self, h, done](bool, const std::string& text) {
      self->ReleaseDevToolsRegistration();
      const int own = AnswerNumber(text);
      done(own > 0 ? own : h);
    });
  });
}
