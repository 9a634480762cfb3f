// How a conversion ends: exactly once, by failure, cancellation, a timeout, a
// crashed renderer or the success of the print or capture.
#include <algorithm>
#include <cstdint>

#include "client/pdf_client.h"
#include "include/cef_app.h"
#include "include/cef_task.h"

void PdfClient::Fail(const std::string& message) {
  if (finished.exchange(true)) return;  // the first end wins; later ones are silent
  LogError(*logContext, "[PdfClient] " + message);
  // A PNG's shot or a measurement cut short gives the page its view back and lets it go,
  // whatever step waits.
  CefRefPtr<PdfClient> self = this;
  const auto letGo = [self] {
    self->EndShot(self->browser);
    if (self->endMeasurement) {
      auto end = std::move(self->endMeasurement);
      self->endMeasurement = nullptr;
      end();
    }
  };
  if (CefCurrentlyOn(TID_UI))
    letGo();
  else
    CefPostTask(TID_UI, letGo);
  errorMessage = message;
  // A run that fails because its output JSON could not be written has said so already.
  std::string jsonFailure;
  if (!WriteOutputJson(&jsonFailure) && !jsonFailure.empty() && jsonFailure != message)
    LogError(*logContext, "[PdfClient] " + jsonFailure);
  succeeded = false;
  if (onFinished)
    onFinished();
  else
    CefQuitMessageLoop();
}

void PdfClient::FinishSucceeded(OutputFile& output, const std::string& kind, const std::string& failurePrefix,
                                bool writeJson, bool jsonRequired) {
  // A run that ended meanwhile (failed, cancelled, timed out) leaves the target as it was.
  if (finished.load()) return output.Discard();
  // The output JSON first: when one that the settings ask for cannot be written, the
  // run fails before its document replaces anything.
  std::string jsonFailure;
  if (writeJson && !WriteOutputJson(jsonRequired ? &jsonFailure : nullptr) && jsonRequired) {
    output.Discard();
    return Fail(jsonFailure.empty() ? "Failed to write output JSON." : jsonFailure);
  }
  if (!output.Commit()) return Fail(failurePrefix + outputPath + " (" + output.error() + ")");
  LogInfo(*logContext, "[PdfClient] " + kind + " saved to: " + outputPath);
  succeeded.exchange(true);
  if (finished.exchange(true)) return;
  if (onFinished)
    onFinished();
  else
    CefQuitMessageLoop();
}

void PdfClient::Cancel() { Fail("Conversion cancelled."); }

void PdfClient::OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, ErrorCode errorCode,
                            const CefString& errorText, const CefString& failedUrl) {
  // A stopped or replaced load is not a failure.
  if (errorCode == ERR_ABORTED || !frame || !frame->IsMain()) return;
  Fail("Load error " + std::to_string(errorCode) + " (" + errorText.ToString() + ")" +
       " for URL: " + failedUrl.ToString());
}

void PdfClient::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status, int error_code,
                                          const CefString& error_string) {
  Fail("Renderer process crashed (status=" + std::to_string(static_cast<int>(status)) +
       " error=" + std::to_string(error_code) + " " + error_string.ToString() + ").");
}

void PdfClient::OnNavigationTimeout() {
  if (conversionStarted.load()) return;
  if (renderOnTimeout && !startupModeManual && browser && !finished.load()) {
    LogInfo(*logContext, "[PdfClient] Navigation timeout after " + std::to_string(navigationTimeout) +
                             "ms \u2014 renderOnTimeout is set, rendering the page as it is.");
    const bool wasLoaded = pageLoaded.exchange(true);
    renderAsIs.exchange(true);
    conversionStarted.exchange(true);
    CefRefPtr<CefBrowser> b = browser;
    b->StopLoad();
    if (!wasLoaded) {
      CefRefPtr<CefDictionaryValue> params = CefDictionaryValue::Create();
      params->SetString("media", mediaType);
      FireDevTools(b, "Emulation.setEmulatedMedia", params, true);
    }
    WaitForConversionDelay(b);
    return;
  }
  Fail("Navigation timeout after " + std::to_string(navigationTimeout) + "ms.");
}

void PdfClient::ArmConversionWatchdog() {
  if (printTimeout <= 0) return;
  if (watchdogArmed.exchange(true)) return;
  // In 64 bits: a huge configured timeout must not wrap around into an instant watchdog.
  const int64_t wide = std::max<int64_t>(std::max(conversionDelay, navigationTimeout) + int64_t{60000}, printTimeout);
  const int delay = static_cast<int>(std::min<int64_t>(wide, INT32_MAX));
  watchdogDelay = delay;
  CefRefPtr<PdfClient> self = this;
  CefPostDelayedTask(TID_UI, base::BindOnce(&PdfClient::OnConversionTimeout, self), delay);
}

void PdfClient::OnConversionTimeout() {
  if (finished.load()) return;
  Fail("Conversion timeout after " + std::to_string(watchdogDelay) + "ms.");
}

void PdfClient::OnBeforeClose(CefRefPtr<CefBrowser> closing) {
  LogInfo(*logContext, "[PdfClient] OnBeforeClose \u2014 browser released.");
  browser = nullptr;
  if (onClosed) onClosed();
}
