// The first steps of the pipeline: the page's start signal, the conversion delay,
// custom CSS and the post-loading script.
#include "client/devtools.h"
#include "client/pdf_client.h"
#include "common/text.h"

namespace {

// A "Runtime.evaluate" answer that is exactly the boolean true.
bool AnswerIsTrue(bool success, const std::string& text) {
  // A failed evaluation counts as not yet true, so the poll tries again instead of ending the
  // wait.
  if (!success) return false;
  CefRefPtr<CefValue> v = EvaluateAnswer(text);
  // Only a boolean true passes: a string "true" or the number 1 keeps the poll going.
  return v && v->GetType() == VTYPE_BOOL && v->GetBool();
}

}  // namespace

void PdfClient::WaitForStartCondition(CefRefPtr<CefBrowser> b) {
  if (startupModeManual) {
    LogInfo(*logContext, "[PdfClient] Manual startup mode - waiting for vantorix.start() call...");
    WaitForManualStart(b);
  } else if (!windowStatus.empty()) {
    LogInfo(*logContext, "[PdfClient] Waiting for window.status === \"" + windowStatus + "\"...");
    WaitForWindowStatus(b);
  } else {
    conversionStarted = true;
    WaitForConversionDelay(b);
  }
}

// The start signals are the page's own globals, read in its world; reading them calls none
// of its built-ins.
void PdfClient::WaitForManualStart(CefRefPtr<CefBrowser> b) {
  // The polls end when the navigation timeout renders the page as it is: a poll's
  // call would take the place of the pipeline's call in flight.
  if (IsStaleRun() || finished.load() || renderAsIs.load()) return;
  PdfClient* self = this;
  EvaluateScript(b, "window.startConversionWithVantorix === true", false,
                 [self, b](bool success, const std::string& text) {
                   self->ReleaseDevToolsRegistration();
                   // A poll that answers after the outcome or after the render-as-is timeout stops
                   // here, so no further step is posted.
                   if (self->finished.load() || self->renderAsIs.load()) return;
                   if (!AnswerIsTrue(success, text)) {
                     // The flag is read again every 100 ms until the page sets it to exactly true.
                     self->PostStep(&PdfClient::WaitForManualStart, b, 100);
                     return;
                   }
                   LogInfo(*self->logContext, "[PdfClient] vantorix.start() called - starting conversion.");
                   if (!self->windowStatus.empty()) {
                     LogInfo(*self->logContext,
                             "[PdfClient] Waiting for window.status === \"" + self->windowStatus + "\"...");
                     self->WaitForWindowStatus(b);
                   } else {
                     self->conversionStarted = true;
                     self->WaitForConversionDelay(b);
                   }
                 },
                 ScriptWorld::kPage);
}

void PdfClient::WaitForWindowStatus(CefRefPtr<CefBrowser> b) {
  if (IsStaleRun() || finished.load() || renderAsIs.load()) return;
  PdfClient* self = this;
  // The expected status is embedded in a double-quoted script string, passed through JsonEscape
  // before it is inserted.
  EvaluateScript(b, "window.status === \"" + JsonEscape(windowStatus) + "\"", false,
                 [self, b](bool success, const std::string& text) {
                   self->ReleaseDevToolsRegistration();
                   if (self->finished.load() || self->renderAsIs.load()) return;
                   if (!AnswerIsTrue(success, text)) {
                     self->PostStep(&PdfClient::WaitForWindowStatus, b, 100);
                     return;
                   }
                   LogInfo(*self->logContext, "[PdfClient] window.status matched - starting conversion.");
                   self->conversionStarted = true;
                   self->WaitForConversionDelay(b);
                 },
                 ScriptWorld::kPage);
}

void PdfClient::WaitForConversionDelay(CefRefPtr<CefBrowser> b) {
  if (IsStaleRun()) return;
  // exchange returns the earlier value, so only the first caller arms the watchdog and posts the
  // delayed step; any later call returns here.
  if (conversionDelayStarted.exchange(true)) return;
  ArmConversionWatchdog();
  // A delay of zero or below goes straight on, without a posted step.
  if (conversionDelay < 1) {
    DoCustomCssAndScript(b);
    return;
  }
  LogInfo(*logContext, "[PdfClient] Waiting " + std::to_string(conversionDelay) + "ms before printing...");
  PostStep(&PdfClient::DoCustomCssAndScript, b, conversionDelay);
}

void PdfClient::DoCustomCssAndScript(CefRefPtr<CefBrowser> b) {
  if (IsStaleRun()) return;
  if (!customCSS.empty()) {
    LogInfo(*logContext, "[PdfClient] Injecting custom CSS...");
    // The style element is appended at the end of head, so at equal specificity its rules come
    // after the page's own in the cascade.
    RunScriptInMainFrame(b, "(function(){var __s=document.createElement('style');__s.textContent=\"" +
                                JsonEscape(customCSS) + "\";document.head.appendChild(__s);})();");
  }
  if (!postLoadingScript.empty()) {
    LogInfo(*logContext, "[PdfClient] Executing post-loading script...");
    // The script's result is not awaited: the pipeline moves on once the call is sent.
    RunScriptInMainFrame(b, postLoadingScript);
    if (postLoadingScriptDelayAfter > 0) {
      LogInfo(*logContext, "[PdfClient] Waiting " + std::to_string(postLoadingScriptDelayAfter) +
                               "ms after post-loading script...");
      // With a delay after the script, the lazy-image step is posted; for example, 500 runs it
      // about 500 ms later.
      PostStep(&PdfClient::DoLazyImageScroll, b, postLoadingScriptDelayAfter);
      return;
    }
  }
  // Reached without a post-script delay, including when no CSS or script is set.
  DoLazyImageScroll(b);
}
