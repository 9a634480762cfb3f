// Lazy images: ask the page what could react to scrolling, then load native
// lazy images eagerly, scroll the page through, or do nothing.
#include <algorithm>
#include <memory>

#include "capture/page_script.h"
#include "client/devtools.h"
#include "client/pdf_client.h"
#include "include/cef_task.h"

extern const char* const kLazyProbeJs;
extern const char* const kLazyEagerJs;
extern const char* const kLazyScrollRunJs;
extern const char* const kAwaitImagesJs;

namespace {

// ms of an image wait's bound left to the page's answer after its own timer.
constexpr int kImageAnswerMs = 250;

std::string DelayValues(int delayMs) { return "{ \"delayMs\": " + std::to_string(delayMs) + " }"; }

std::string ScrollRunValues(int delayMs, bool observedOnly, const std::string& channel) {
  return "{ \"delayMs\": " + std::to_string(delayMs) + ", \"observedOnly\": " + (observedOnly ? "true" : "false") +
         ", \"channel\": " + JsString(channel) + " }";
}

}  // namespace

void PdfClient::DoLazyImageScroll(CefRefPtr<CefBrowser> b) {
  if (IsStaleRun() || finished.load()) return;
  lazyScroll = "off";
  if (!lazyImagesLoadingEnabled || !enableJavascript) {
    WaitBeforeClicks(b);
    return;
  }
  PdfClient* self = this;
  EvaluateScript(b, FillPageScript(kLazyProbeJs, "{ \"channel\": " + JsString(lazyChannelName) + " }"), false,
                 [self, b](bool, const std::string& text) {
    self->ReleaseDevToolsRegistration();
    if (self->finished.load()) return;
    // The success flag is not needed: a failed call has no value object either.
    // Unreadable signals leave the page counted as one that reacts.
    std::string signals;
    bool quiet = false;
    int lazyAttr = 0;
    self->lazyObservedOnly = false;
    CefRefPtr<CefValue> v = EvaluateAnswer(text);
    if (v && v->GetType() == VTYPE_DICTIONARY) {
      CefRefPtr<CefDictionaryValue> d = v->GetDictionary();
      const int io = GetDictInt(d, "io"), scroll = GetDictInt(d, "scroll"), inert = GetDictInt(d, "inert");
      const int dataSrc = GetDictInt(d, "dataSrc"), frames = GetDictInt(d, "frames");
      const int scripts = GetDictInt(d, "scripts");
      lazyAttr = GetDictInt(d, "lazyAttr");
      // A -1 (no counter, or a missing member) makes the page count as one that reacts.
      quiet = (io | scroll | dataSrc | frames) == 0;
      // Observers that watch nothing far down need no scroll to the bottom of a long page.
      self->lazyObservedOnly = io > 0 && (scroll | dataSrc | frames) == 0;
      signals = "observers " + std::to_string(io) + ", scroll listeners " + std::to_string(scroll) + " (inert " +
                std::to_string(inert) + ")" + ", loading=lazy " + std::to_string(lazyAttr) + ", data-src " +
                std::to_string(dataSrc) + ", frames " + std::to_string(frames) + ", scripts " +
                std::to_string(scripts);
    }
    if (quiet && lazyAttr > 0) {
      LogInfo(*self->logContext,
              "[PdfClient] Lazy-image scroll not needed; loading native lazy images eagerly (" + signals + ")");
      self->DoLazyImageEagerLoad(b);
    } else if (!quiet) {
      LogInfo(*self->logContext,
              "[PdfClient] Lazy-image scroll needed (" + (signals.empty() ? "signals unknown" : signals) + ")");
      self->DoLazyImageScrollRun(b);
    } else {
      self->lazyScroll = "skipped";
      LogInfo(*self->logContext,
              "[PdfClient] Lazy-image scroll skipped: nothing on the page can react to it (" + signals + ")");
      self->WaitBeforeClicks(b);
    }
  });
}

void PdfClient::DoLazyImageEagerLoad(CefRefPtr<CefBrowser> b) {
  if (IsStaleRun()) return;
  lazyScroll = "eager";
  PdfClient* self = this;
  EvaluateScript(b, FillPageScript(kLazyEagerJs, DelayValues(lazyImagesLoadingDelay)), true,
                 [self, b](bool, const std::string&) {
                   self->ReleaseDevToolsRegistration();
                   if (self->finished.load()) return;
                   self->WaitBeforeClicks(b);
                 });
}

void PdfClient::DoLazyImageScrollRun(CefRefPtr<CefBrowser> b) {
  if (IsStaleRun()) return;
  lazyScroll = "done";
  LogInfo(*logContext, "[PdfClient] Scrolling page to trigger lazy-loaded images (delay=" +
                           std::to_string(lazyImagesLoadingDelay) + "ms)...");
  PdfClient* self = this;
  EvaluateScript(b, FillPageScript(kLazyScrollRunJs, ScrollRunValues(lazyImagesLoadingDelay, lazyObservedOnly, lazyChannelName)), true,
                 [self, b](bool success, const std::string& text) {
                   self->ReleaseDevToolsRegistration();
                   if (self->finished.load()) return;
                   CefRefPtr<CefValue> v = success ? EvaluateAnswer(text) : nullptr;
                   if (v && v->GetType() == VTYPE_STRING)
                     LogInfo(*self->logContext, "[PdfClient] Lazy scroll: " + v->GetString().ToString());
                   // The run sets images loading up to its last step: they arrive before
                   // the page is printed or captured.
                   self->AwaitPageImages(b, [self, b] { self->WaitBeforeClicks(b); });
                 });
}

void PdfClient::AwaitPageImages(CefRefPtr<CefBrowser> b, std::function<void()> next) {
  if (imageWaitLeftMs <= 0) {
    LogInfo(*logContext, "[PdfClient] Not waiting for the images the page is loading: the " +
                             std::to_string(kImageWaitMs) + " ms for them are spent.");
    next();
    return;
  }
  // The engine's world is made first: the call the wait keeps is then its evaluation.
  PdfClient* self = this;
  WithEngineWorld(b, [self, b, next](int) { self->StartImageWait(b, next); });
}

void PdfClient::StartImageWait(CefRefPtr<CefBrowser> b, std::function<void()> next) {
  // Ended once, by the page's answer or by the engine's bound, whichever comes first.
  struct Wait {
    std::function<void()> next;
    int64_t startNs = 0;
    bool open = true;
    CefRefPtr<CefRegistration> registration;  // the wait's own call, all the bound may release
  };
  auto wait = std::make_shared<Wait>();
  wait->next = std::move(next);
  wait->startNs = MonotonicNs();
  // The bound's task holds the wait; the call's completion only looks at it, so that the
  // registration the wait keeps never holds the wait through that completion.
  std::weak_ptr<Wait> seen = wait;
  const int bound = imageWaitLeftMs;
  // The page gives up a little before the bound, so that its answer, which says what is
  // still loading, is back in time.
  const int pageMs = std::max(0, bound - kImageAnswerMs);
  PdfClient* self = this;
  EvaluateScript(b, FillPageScript(kAwaitImagesJs, "{ \"timeoutMs\": " + std::to_string(pageMs) + " }"), true,
                 [self, seen](bool success, const std::string& text) {
                   std::shared_ptr<Wait> wait = seen.lock();
                   if (!wait || !wait->open) return;
                   wait->open = false;
                   self->ReleaseDevToolsRegistration(wait->registration);
                   wait->registration = nullptr;
                   CefRefPtr<CefValue> v = success ? EvaluateAnswer(text) : nullptr;
                   CefRefPtr<CefDictionaryValue> d =
                       v && v->GetType() == VTYPE_DICTIONARY ? v->GetDictionary() : nullptr;
                   const int images = GetDictInt(d, "images"), loading = GetDictInt(d, "loading");
                   // A page that stopped with images still loading has had all the time there was.
                   const int64_t spentMs = (MonotonicNs() - wait->startNs) / 1000000;
                   self->imageWaitLeftMs = loading > 0 ? 0 : static_cast<int>(self->imageWaitLeftMs - spentMs);
                   if (self->finished.load()) return;
                   if (images > 0)
                     LogInfo(*self->logContext, "[PdfClient] Waited for the images the page was loading: " +
                                                    std::to_string(images) + " images" +
                                                    (loading > 0 ? ", " + std::to_string(loading) + " still loading"
                                                                 : std::string()));
                   wait->next();
                 });
  wait->registration = devToolsRegistration;
  // The page's timers bound nothing: a page busy with work of its own runs none, and would
  // then hold the conversion until its timeout.
  CefRefPtr<PdfClient> keep = this;
  CefPostDelayedTask(
      TID_UI,
      [keep, wait, bound] {
        if (!wait->open) return;
        wait->open = false;
        // The page's late answer reaches nobody. What the client holds by now may be a
        // restarted pipeline's call: only the wait's own is released.
        keep->ReleaseDevToolsRegistration(wait->registration);
        wait->registration = nullptr;
        keep->imageWaitLeftMs = 0;
        if (keep->finished.load()) return;
        LogInfo(*keep->logContext, "[PdfClient] Waited for the images the page was loading: stopped after " +
                                       std::to_string(bound) + " ms without the page's answer");
        wait->next();
      },
      bound);
}
