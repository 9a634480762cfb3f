// Load and navigation tracking: the one moment the pipeline starts, and its
// restart when the page replaces its document.
#include <map>

#include "client/document_start_script.h"
#include "client/pdf_client.h"
#include "client/request_filter.h"
#include "common/text.h"
#include "include/cef_task.h"

namespace {

const std::map<int, const char*>& HttpStatusReasons() {
  static const std::map<int, const char*> kReasons = {
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Content Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {422, "Unprocessable Content"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {511, "Network Authentication Required"},
  };
  return kReasons;
}

// How long a target's navigation that ended without a document waits for a crash
// report of its renderer before it fails the conversion.
constexpr int kNoDocumentVerdictDelayMs = 500;

std::string MainFrameUrl(CefRefPtr<CefBrowser> browser) {
  CefRefPtr<CefFrame> main = browser ? browser->GetMainFrame() : nullptr;
  return main ? main->GetURL().ToString() : std::string();
}

}  // namespace

void PdfClient::OnAfterCreated(CefRefPtr<CefBrowser> created) {
  LogInfo(*logContext, "[PdfClient] OnAfterCreated \u2014 browser ready.");
  browser = created;
  // The conversion ended (cancelled, say) while its browser was being created: the
  // driver has let go of it, so nobody else would close it.
  if (finished.load()) {
    created->GetHost()->CloseBrowser(true);
    return;
  }
  FireDevTools(created, "Page.enable", nullptr, false);
  if (enableOfflineMode) {
    LogInfo(*logContext, "[PdfClient] Enabling offline mode.");
    CefRefPtr<CefDictionaryValue> p = CefDictionaryValue::Create();
    p->SetBool("offline", true);
    p->SetDouble("latency", 0);
    p->SetDouble("downloadThroughput", -1);
    p->SetDouble("uploadThroughput", -1);
    FireDevTools(created, "Network.emulateNetworkConditions", p, false);
  }
  if (!directMode) {
    CefRefPtr<CefDictionaryValue> p = CefDictionaryValue::Create();
    p->SetString("source", BuildDocumentStartScript(*this));
    FireDevTools(created, "Page.addScriptToEvaluateOnNewDocument", p, false);
  }
}

void PdfClient::OnLoadStart(CefRefPtr<CefBrowser> b, CefRefPtr<CefFrame> frame, TransitionType transition_type) {
  if (!frame || !frame->IsMain()) return;
  pendingMainFrameNavigation = false;
  ++documentGeneration;
}

bool PdfClient::OnBeforeBrowse(CefRefPtr<CefBrowser> b, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                               bool user_gesture, bool is_redirect) {
  if (!frame) return false;
  const bool main = frame->IsMain();
  const std::string url = request->GetURL().ToString();
  if (main && EffectiveCacheMode(*this) == HttpCacheMode::kThirdParty) AddFirstPartySite(url);
  if (main && captureStarted.load() && !finished.load()) {
    LogInfo(*logContext, "[PdfClient] Main-frame navigation to " + url +
                             " started while printing - cancelled, the document being printed is kept.");
    return true;
  }
  if (main && !is_redirect) {
    pendingMainFrameNavigation = true;
    LogInfo(*logContext, "[PdfClient] Main-frame navigation started: " + url);
    if (loginSubmitted.load() && !loginNavigated.load()) loginOwnNavigationStarted = true;
  }
  if (main) pendingMainFrameUrl = url;
  return false;
}

void PdfClient::OnLoadEnd(CefRefPtr<CefBrowser> b, CefRefPtr<CefFrame> frame, int status) {
  if (!frame || !frame->IsMain()) return;
  if (!directMode && !preloadDone.exchange(true)) {
    // The initial page has loaded: one hop to where the conversion really starts.
    if (!loginPage.empty()) {
      LogInfo(*logContext, "[PdfClient] Preload complete, navigating to login page: " + loginPage);
      frame->LoadURL(loginPage);
    } else {
      LogInfo(*logContext, "[PdfClient] Preload complete, navigating to: " + navigationUrl);
      NavigateToTarget(frame);
    }
    return;
  }
  const std::string frameUrl = frame->GetURL().ToString();
  if (!loginPage.empty()) {
    if (!loginPageLoaded.exchange(true)) {
      LogInfo(*logContext, "[PdfClient] Login page loaded (HTTP " + std::to_string(status) + "), filling credentials...");
      if (loginDelayBefore > 0)
        PostStep(&PdfClient::DoLoginFill, b, loginDelayBefore);
      else
        DoLoginFill(b);
      return;
    }
    if (!loginNavigated.load()) {
      LogInfo(*logContext, "[PdfClient] Ignoring post-submit navigation to: " + frameUrl +
                               " (still waiting for DoLoginNavigate to target the real URL).");
      if (loginOwnNavigationStarted.load()) OnLoginNavigationDone(b);
      return;
    }
  }
  if (pendingMainFrameNavigation.load()) {
    LogInfo(*logContext, "[PdfClient] Load end of " + frameUrl +
                             " deferred: a main-frame navigation it started has not committed yet.");
    deferredLoadEndStatus = status;
    deferredLoadEnd = true;
    return;
  }
  // The target's origin refused the pre-emptive Basic credentials and asked for
  // another scheme (GetAuthCredentials): the target is asked for once more, without them.
  if (status == 401 && basicRefused->load() && !pageLoaded.load() && !authRetried.exchange(true)) {
    LogInfo(*logContext, "[PdfClient] " + frameUrl + " refused the Basic credentials - loading " + navigationUrl +
                             " again without them.");
    NavigateToTarget(frame);
    return;
  }
  deferredLoadEnd = false;
  if (!pageLoaded.exchange(true)) {
    OnPageLoaded(b, status);
    return;
  }
  if (captureStarted.load()) return;
  if (documentGeneration == pipelineGeneration) return;
  restartStatus = status;
  if (staleNoted.load()) {
    OnPageLoaded(b, status);
  } else {
    restartRequested = true;
    LogInfo(*logContext, "[PdfClient] " + frameUrl +
                             " loaded while the print pipeline runs on the document it replaced - restarting when "
                             "that run stops.");
  }
}

void PdfClient::OnLoadingStateChange(CefRefPtr<CefBrowser> b, bool isLoading, bool canGoBack, bool canGoForward) {
  if (isLoading) return;
  if (loginOwnNavigationStarted.load() && !loginNavigated.load() && !finished.load()) OnLoginNavigationDone(b);
  if (captureStarted.load() || finished.load()) return;
  // Nothing loads any more, so a main-frame navigation still pending has ended without
  // committing: an answer without content (204), a download, a cancelled load, a
  // scheme nothing opens. The document that is there stays the one to print.
  if (!pendingMainFrameNavigation.exchange(false) || renderAsIs.load()) return;
  if (deferredLoadEnd.load()) {
    LogInfo(*logContext,
            "[PdfClient] Loading stopped with the deferred load end's navigation not committed - printing the current "
            "document.");
    if (CefRefPtr<CefFrame> main = b->GetMainFrame()) OnLoadEnd(b, main, deferredLoadEndStatus);
    return;
  }
  if (!pageLoaded.load()) {
    // During a login its own navigations may end so; the login goes on regardless.
    if (!loginPage.empty() && loginPageLoaded.load() && !loginNavigated.load()) return;
    // A renderer that died under the navigation ends it the same way and reports its
    // crash a moment later: that is the failure to tell, so the verdict waits a little
    // (and is dropped when the page has gone on to another navigation meanwhile).
    CefRefPtr<PdfClient> self = this;
    const std::string url = pendingMainFrameUrl;
    CefPostDelayedTask(
        TID_UI,
        [self, url] {
          if (self->finished.load() || self->pageLoaded.load() || self->pendingMainFrameNavigation.load()) return;
          self->Fail("Navigation to " + url + " returned no document (no content, a download, or a cancelled load).");
        },
        kNoDocumentVerdictDelayMs);
    return;
  }
  if (!staleNoted.load() && documentGeneration == pipelineGeneration) {
    LogInfo(*logContext, "[PdfClient] Loading stopped with the main-frame navigation to " + pendingMainFrameUrl +
                             " not committed - the print pipeline goes on with the current document.");
    return;
  }
  LogInfo(*logContext,
          "[PdfClient] Loading stopped with the replacing navigation not committed - restarting the print pipeline "
          "on the current document.");
  restartStatus = 200;
  // A run that has not stopped yet posts the restart at its next step.
  if (staleNoted.load())
    RestartPrintPipeline(b);
  else
    restartRequested = true;
}

void PdfClient::OnPageLoaded(CefRefPtr<CefBrowser> b, int status) {
  pipelineGeneration = documentGeneration;
  staleNoted = false;
  restartRequested = false;
  conversionDelayStarted = false;
  if (status >= 400) {
    auto it = HttpStatusReasons().find(status);
    Fail("HTTP error " + std::to_string(status) + " " + (it != HttpStatusReasons().end() ? it->second : "Unknown") +
         " for URL: " + MainFrameUrl(b));
    return;
  }
  LogInfo(*logContext, "[PdfClient] Page loaded (HTTP " + std::to_string(status) + ").");
  CefRefPtr<CefDictionaryValue> p = CefDictionaryValue::Create();
  p->SetString("media", mediaType);
  FireDevTools(b, "Emulation.setEmulatedMedia", p, true);
  // The engine's world is made while the page is waited for.
  PrepareEngineWorld(b);
  WaitForStartCondition(b);
}

bool PdfClient::IsStaleRun() {
  if (captureStarted.load() || renderAsIs.load()) return false;
  if (!pendingMainFrameNavigation.load() && documentGeneration == pipelineGeneration) return false;
  if (!staleNoted.exchange(true))
    LogInfo(*logContext,
            "[PdfClient] The document changed under the print pipeline (a main-frame navigation started after its "
            "load) - stopping this run for the document that replaces it.");
  if (restartRequested.exchange(false) && browser) PostStep(&PdfClient::RestartPrintPipeline, browser);
  return true;
}

void PdfClient::RestartPrintPipeline(CefRefPtr<CefBrowser> b) {
  if (finished.load() || captureStarted.load()) return;
  LogInfo(*logContext, "[PdfClient] Restarting the print pipeline on " + MainFrameUrl(b));
  OnPageLoaded(b, restartStatus);
}
