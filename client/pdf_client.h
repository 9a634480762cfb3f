// PdfClient: one conversion. It is the CEF client of the windowless browser
// that loads the page, and it carries the conversion's options (filled by
// ParseArguments), the state of load tracking and of the print pipeline, the
// measurements and captured data for the output JSON, and the two hooks
// through which a driver learns that the conversion ended and that its
// browser closed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "client/console_message.h"
#include "client/request_handlers.h"
#include "common/http_cache_mode.h"
#include "common/logging.h"
#include "common/output_file.h"
#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_registration.h"

// Windowless render handler: reports the view size that the client computed.
// The pipeline changes viewWidth / viewHeight in place, then calls WasResized.
class PdfRenderHandler : public CefRenderHandler {
 public:
  PdfRenderHandler(int width, int height) : viewWidth(width), viewHeight(height) {}

  void GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override { rect.Set(0, 0, viewWidth, viewHeight); }
  // Painted frames are not used: output comes from print-to-PDF and the DevTools screenshot.
  void OnPaint(CefRefPtr<CefBrowser> browser, PaintElementType type, const RectList& dirtyRects, const void* buffer,
               int width, int height) override {}

  int viewWidth;   // CSS px
  int viewHeight;  // CSS px

  IMPLEMENT_REFCOUNTING(PdfRenderHandler);
};

// Where a script of the engine runs in the page: in a world of the engine's own, which shares
// the page's DOM but none of its scripts (every built-in there is Chromium's own, whatever the
// page replaced), or in the page's own world, for what exists only there.
enum class ScriptWorld { kEngine, kPage };

class PdfClient : public CefClient,
                  public CefDisplayHandler,
                  public CefJSDialogHandler,
                  public CefLifeSpanHandler,
                  public CefLoadHandler,
                  public CefRequestHandler {
 public:
  explicit PdfClient(const std::string& outputPath);
  ~PdfClient() override;

  // CefClient getters. The handler roles are this object itself.
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() override { return this; }
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  // Created on the first call with the view size below, then kept: the pipeline resizes it in place.
  CefRefPtr<CefRenderHandler> GetRenderHandler() override;
  // The view height when viewportHeight is not set: the window the page is loaded and prepared in.
  int WindowHeight() const;
  // CSS px: a PNG's window and the least of a PDF's; the lazy-image scroll step, so its
  // steps leave no gap.
  static constexpr int kWindowHeight = 800;
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }

  // ---- CEF callbacks (UI thread unless said otherwise).
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int httpStatusCode) override;
  void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, TransitionType transition_type) override;
  void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool isLoading, bool canGoBack, bool canGoForward) override;
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, ErrorCode errorCode,
                   const CefString& errorText, const CefString& failedUrl) override;
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status, int error_code,
                                 const CefString& error_string) override;
  bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, cef_log_severity_t level, const CefString& message,
                        const CefString& source, int line) override;
  void OnConsoleMessagesDropped(CefRefPtr<CefBrowser> browser, int count) override;
  bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                      bool user_gesture, bool is_redirect) override;
  // Nobody is there to answer a dialog: each is answered with OK at once and logged.
  bool OnJSDialog(CefRefPtr<CefBrowser> browser, const CefString& origin_url, JSDialogType dialog_type,
                  const CefString& message_text, const CefString& default_prompt_text,
                  CefRefPtr<CefJSDialogCallback> callback, bool& suppress_message) override;
  bool OnBeforeUnloadDialog(CefRefPtr<CefBrowser> browser, const CefString& message_text, bool is_reload,
                            CefRefPtr<CefJSDialogCallback> callback) override;
  // IO thread.
  bool GetAuthCredentials(CefRefPtr<CefBrowser> browser, const CefString& origin_url, bool isProxy,
                          const CefString& host, int port, const CefString& realm, const CefString& scheme,
                          CefRefPtr<CefAuthCallback> callback) override;
  // IO thread.
  CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(CefRefPtr<CefBrowser> browser,
                                                                 CefRefPtr<CefFrame> frame,
                                                                 CefRefPtr<CefRequest> request, bool is_navigation,
                                                                 bool is_download, const CefString& request_initiator,
                                                                 bool& disable_default_handling) override;
  bool OnCertificateError(CefRefPtr<CefBrowser> browser, cef_errorcode_t cert_error, const CefString& request_url,
                          CefRefPtr<CefSSLInfo> ssl_info, CefRefPtr<CefCallback> callback) override;

  // ---- Load tracking and the pipeline's start.
  void OnPageLoaded(CefRefPtr<CefBrowser> browser, int status);
  bool IsStaleRun();
  void RestartPrintPipeline(CefRefPtr<CefBrowser> browser);

  // ---- Login and POST navigation.
  void DoLoginFill(CefRefPtr<CefBrowser> browser);
  void ScheduleLoginNavigate(CefRefPtr<CefBrowser> browser);
  void DoLoginNavigate(CefRefPtr<CefBrowser> browser);
  void OnLoginNavigationDone(CefRefPtr<CefBrowser> browser);
  // Loads the target in the frame: by URL, or by the POST form when there are POST fields.
  void NavigateToTarget(CefRefPtr<CefFrame> frame);

  // ---- Ending a conversion.
  void Fail(const std::string& message);
  void Cancel();
  void ArmConversionWatchdog();
  void OnConversionTimeout();
  void OnNavigationTimeout();
  // The success end shared by the PDF and PNG routes, once the document is complete in
  // output: the output JSON when writeJson (a failure to write it fails the run when
  // jsonRequired), then the document moved into place. kind names it in the log ("PDF");
  // failurePrefix begins the message when it cannot be moved into place.
  void FinishSucceeded(OutputFile& output, const std::string& kind, const std::string& failurePrefix,
                       bool writeJson, bool jsonRequired);

  // ---- DevTools calls: one call with a result in flight, continued in its completion.
  using DevToolsCompletion = std::function<void(bool success, const std::string& result)>;
  void CallDevTools(CefRefPtr<CefBrowser> browser, const std::string& method, CefRefPtr<CefDictionaryValue> params,
                    DevToolsCompletion completion);
  // "Runtime.evaluate" of a script, by value (awaited when it returns a promise), in the
  // engine's own world unless it must read what exists only in the page's.
  void EvaluateScript(CefRefPtr<CefBrowser> browser, const std::string& script, bool awaitPromise,
                      DevToolsCompletion completion, ScriptWorld world = ScriptWorld::kEngine);
  // Runs then with the execution context of the engine's own world in the current main-frame
  // document, at once or when it has been made; 0 (the page's world) when the page runs no
  // scripts or no world could be made.
  void WithEngineWorld(CefRefPtr<CefBrowser> browser, std::function<void(int context)> then);
  // Asks for that world, unless the current document has had it asked for already.
  void PrepareEngineWorld(CefRefPtr<CefBrowser> browser);
  // A call nobody waits for; counted: it takes the next message id, else id 0.
  void FireDevTools(CefRefPtr<CefBrowser> browser, const std::string& method, CefRefPtr<CefDictionaryValue> params,
                    bool counted);
  // Drops the registration of the call in flight; every completion does this first.
  void ReleaseDevToolsRegistration();
  // Drops the held registration only when it is own, which the caller keeps: a timer that
  // ends a step releases that step's call, never one a later step (or a restarted
  // pipeline) made since.
  void ReleaseDevToolsRegistration(const CefRefPtr<CefRegistration>& own);
  // Runs a fire-and-forget script in the main frame, in the page's own world: the user's CSS
  // and post-loading script, which the page is meant to see.
  void RunScriptInMainFrame(CefRefPtr<CefBrowser> browser, const std::string& script);
  // Posts a step to the UI thread, holding the client and the browser.
  void PostStep(void (PdfClient::*step)(CefRefPtr<CefBrowser>), CefRefPtr<CefBrowser> browser, int delayMs = 0);

  // ---- Requests (IO thread).
  CefRefPtr<CefResourceRequestHandler> GetBlockRequestHandler();
  // Whether the origin is one the conversion was pointed at: the target, its base URL, the login page.
  bool IsOwnOrigin(const std::string& origin);
  bool IsFirstPartyUrl(const std::string& url);
  // The origin that gets the configured credentials, cookies and headers; empty: none.
  std::string CredentialsOrigin();
  void AddFirstPartySite(const std::string& url);
  std::string BuildCookieHeader();

  // ---- Output JSON.
  // False when it was not written; with failure given, the reason goes there instead of the log.
  bool WriteOutputJson(std::string* failure = nullptr);
  std::string WriteElementsJson(const std::string& elementsJson);

  // ---- Pipeline steps, in their order.
  void WaitForStartCondition(CefRefPtr<CefBrowser> browser);
  void WaitForManualStart(CefRefPtr<CefBrowser> browser);
  void WaitForWindowStatus(CefRefPtr<CefBrowser> browser);
  void WaitForConversionDelay(CefRefPtr<CefBrowser> browser);
  void DoCustomCssAndScript(CefRefPtr<CefBrowser> browser);
  void DoLazyImageScroll(CefRefPtr<CefBrowser> browser);
  void DoLazyImageEagerLoad(CefRefPtr<CefBrowser> browser);
  void DoLazyImageScrollRun(CefRefPtr<CefBrowser> browser);
  // Waits for the images the page shows and is loading, then calls next. The waits of a
  // conversion share kImageWaitMs between them; one with nothing of it left is not made.
  void AwaitPageImages(CefRefPtr<CefBrowser> browser, std::function<void()> next);
  // The wait itself, once the engine's world is there.
  void StartImageWait(CefRefPtr<CefBrowser> browser, std::function<void()> next);
  static constexpr int kImageWaitMs = 5000;
  void WaitBeforeClicks(CefRefPtr<CefBrowser> browser);
  void DoClickElements(CefRefPtr<CefBrowser> browser);
  void DoHideElements(CefRefPtr<CefBrowser> browser);
  void DoIsolateVisibleElement(CefRefPtr<CefBrowser> browser);
  void DoAnchorInjection(CefRefPtr<CefBrowser> browser);
  void CaptureDocumentMetadata(CefRefPtr<CefBrowser> browser, std::function<void(CefRefPtr<CefBrowser>)> next);
  void DoBookmarkInjection(CefRefPtr<CefBrowser> browser);
  void DoPrint(CefRefPtr<CefBrowser> browser);
  // The document's scroll height (0 when unreadable), not padded to a window of our own.
  // With shoot, a page measured in shorter views has its PNG taken in the view found, into
  // pngShot.
  void MeasureContentHeight(CefRefPtr<CefBrowser> browser, std::function<void(int height)> done,
                            bool shoot = false);
  void DoFitWideContent(CefRefPtr<CefBrowser> browser);
  void DoPrepareManagedTrim(CefRefPtr<CefBrowser> browser);
  void DoPrepareManagedTrimInk(CefRefPtr<CefBrowser> browser);
  void DoPrintActual(CefRefPtr<CefBrowser> browser);
  // A sheet trimmed to the content that printed as more than one is printed again.
  void ReprintTrimmedSheet(CefRefPtr<CefBrowser> browser, size_t sheets);
  double ComputePrintScale(double* unclamped = nullptr);
  void ContentEndInk(const std::string& pdfPath);
  void DoCaptureScreenshot(CefRefPtr<CefBrowser> browser);
  // Holds the page, then lays it out in a view viewHeight px tall for the shot, apart from
  // its window, and goes on to DoCapturePng.
  void SetShotView(CefRefPtr<CefBrowser> browser, int viewHeight);
  void DoCapturePng(CefRefPtr<CefBrowser> browser);
  // Gives the page its window's view back and lets it go; does nothing when the shot holds
  // neither. Every end of a PNG's capture comes through here.
  void EndShot(CefRefPtr<CefBrowser> browser);

  // ---- Options: one field per configuration key, with the configuration defaults.
  std::string mediaType = "screen";
  int viewportWidth = 1024;    // CSS px
  int viewportHeight = 0;      // CSS px; 0 = derived
  int conversionDelay = 500;   // ms
  int navigationTimeout = 30000;
  int printTimeout = 60000;
  bool ignoreSslErrors = false;
  bool enableJavascript = true;
  bool localFilesEnabled = true;
  bool localhostEnabled = true;
  std::string proxyUsername;
  std::string proxyPassword;
  std::string username;
  std::string password;
  std::string loginPage;
  std::string loginUsernameSelector;
  std::string loginPasswordSelector;
  std::string loginSubmitSelector;
  std::string loginUsername;
  std::string loginPassword;
  int loginDelayBefore = 20;
  int loginDelayAfter = 20;
  std::map<std::string, std::string> httpRequestHeaders;
  bool persistentHttpRequestHeaders = false;
  std::map<std::string, std::string> httpRequestCookies;
  std::map<std::string, std::string> httpPostFields;
  std::string htmlString;
  std::string baseUrl;
  bool serveHtmlAtBaseUrl = false;  // the HTML string answers its http(s) base URL, which is the URL
  double paperWidth = 595.28;       // pt
  double paperHeight = 841.89;
  double marginTop = 0;
  double marginBottom = 0;
  double marginLeft = 0;
  double marginRight = 0;
  bool landscape = false;
  bool printBackground = true;
  int scale = 0;  // percent; 0 = automatic
  bool displayHeaderFooter = false;
  bool tagged = false;
  bool buildParseInfo = false;
  bool allowPdfCut = true;
  bool contentEndMarker = false;
  bool fitWideContent = false;
  double firstPageAvailableHeight = 0;
  bool contentEndInk = false;
  std::vector<std::string> webElementsSelectors;
  std::string outputJsonFile;
  std::string configPath;  // absolute path of the configuration file read; empty when none
  bool startupModeManual = false;
  std::string startupScript;
  bool directMode = false;  // browser created on the target with the start script in its extra info
  std::string postLoadingScript;
  int postLoadingScriptDelayAfter = 20;
  std::string customCSS;
  std::vector<std::string> clickElementsSelectors;
  int clickElementsDelayBefore = 20;
  int clickElementsDelayAfter = 0;
  std::vector<std::string> hiddenWebElementsSelectors;
  std::vector<std::string> pdfBookmarkOptionsSelectors;
  std::string outputFormat = "pdf";
  bool encrypted = false;     // data-directory run: the output JSON is encrypted
  std::string navigationUrl;  // what the browser is to load, set by the driver
  std::string scratchDir;     // the run's own folder, for files read back; set by the driver, else TMPDIR
  bool enableOfflineMode = false;
  bool renderOnTimeout = false;
  std::string windowStatus;
  bool lazyImagesLoadingEnabled = true;
  int lazyImagesLoadingDelay = 40;
  HttpCacheMode httpCache = HttpCacheMode::kClear;
  std::string url;
  std::string pageRanges;
  std::string visibleWebElementSelector;

  // ---- State of the conversion. Atomic flags are set by exchange: the old value
  // tells whether they were set already.
  std::function<void()> onFinished;  // called once at the end; empty: quit the message loop
  // The page's height measurement under way: the conversion's end lets its page go at once.
  std::function<void()> endMeasurement;
  std::function<void()> onClosed;    // called after OnBeforeClose dropped the browser
  bool fitWideContentDone = false;
  double fitWideContentScale = 1.0;
  CefRefPtr<PdfRenderHandler> renderHandler;
  std::string outputPath;
  CefRefPtr<CefBrowser> browser;
  std::atomic<bool> finished{false};
  std::atomic<bool> succeeded{false};
  std::atomic<bool> conversionStarted{false};
  std::atomic<bool> pageLoaded{false};
  std::atomic<bool> preloadDone{false};
  std::atomic<bool> loginPageLoaded{false};
  std::atomic<bool> loginNavigated{false};
  std::atomic<bool> loginSubmitted{false};
  std::atomic<bool> loginOwnNavigationStarted{false};
  std::atomic<bool> loginOwnNavigationDone{false};
  std::atomic<bool> loginWaitLogged{false};
  int64_t loginSubmitTime = 0;  // monotonic ns
  std::atomic<bool> pendingMainFrameNavigation{false};
  std::string pendingMainFrameUrl;  // where the latest main-frame navigation was going
  std::atomic<bool> deferredLoadEnd{false};
  int deferredLoadEndStatus = 0;
  int documentGeneration = 0;
  int pipelineGeneration = -1;
  std::atomic<bool> staleNoted{false};
  std::atomic<bool> restartRequested{false};
  int restartStatus = 0;
  std::atomic<bool> captureStarted{false};
  std::atomic<bool> renderAsIs{false};
  std::atomic<bool> watchdogArmed{false};
  std::atomic<bool> conversionDelayStarted{false};
  int watchdogDelay = 0;  // ms
  std::string docTitle;
  std::string docDescription;
  std::string docKeywords;
  std::string elementsJson;
  int contentHeight = 0;  // CSS px
  std::string errorMessage;
  double scaleFactor = 1.0;
  int trimAttempt = 0;          // 1: reprinted in a window as tall as the trimmed sheet; 2: untrimmed
  double untrimmedExtent = 0;   // pt: the sheet's height before it was trimmed
  double firstPageOffset = 0;
  std::string lazyScroll = "off";
  bool lazyObservedOnly = false;  // the probe found observers and nothing else that reacts to scrolling
  double trailPx = 0;
  double paintEnd = -1;  // CSS px from the document top; negative until measured
  bool canvasPainted = false;
  double canvasR = 1.0;
  double canvasG = 1.0;
  double canvasB = 1.0;
  std::vector<double> fixedRects;  // four numbers per rectangle
  int contentEndPage = 0;
  double contentEndCut = 0;  // pt
  double contentEndInkEnd = 0;
  double contentEndPageHeight = 0;
  std::string contentEndInkError;
  bool hasClip = false;
  bool pngImagesAwaited = false;  // the capture's view has had its images waited for
  int shotView = 0;        // CSS px: the view the PNG is taken in, when not the window's
  std::string pngShot;     // Page.captureScreenshot's answer, when the measurement took it
  bool shotHeld = false;   // the page is held for its shot
  int imageWaitLeftMs = kImageWaitMs;  // what the image waits have not spent yet
  double clipX = 0;  // CSS px
  double clipY = 0;
  double clipWidth = 0;
  double clipHeight = 0;
  std::vector<ConsoleMessage> consoleMessages;
  size_t consoleBytes = 0;     // message and source text of consoleMessages
  int64_t consoleDropped = 0;  // messages of the page not in consoleMessages (their bounds, the layer's)
  // Whether the output JSON has console messages to report, kept or dropped.
  bool HasConsoleReport() const { return !consoleMessages.empty() || consoleDropped > 0; }
  std::mutex authMutex;                      // guards authAttempts (IO thread)
  std::map<std::string, int> authAttempts;  // credentials given per challenging origin or proxy
  // The target's origin asked for another scheme than Basic: the pre-emptive Basic
  // credentials are no longer sent (shared with the header injectors).
  std::shared_ptr<std::atomic<bool>> basicRefused = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> authRetried{false};  // the target was loaded again without the Basic credentials
  CefRefPtr<PdfCacheBypassRequestHandler> cacheBypassHandler;
  std::mutex firstPartyMutex;  // guards firstPartySites (UI and IO threads)
  std::set<std::string> firstPartySites;
  CefRefPtr<PdfHeadersRequestHandler> sameOriginHeadersHandler;
  CefRefPtr<PdfHeadersRequestHandler> mainNavHeadersHandler;
  CefRefPtr<PdfBlockRequestHandler> blockHandler;
  std::atomic<bool> htmlServed{false};
  // The name, in each document's global lexical scope, of the measurement's hold on the
  // page's observers and size events: made up for each conversion, so that no page can
  // name it.
  const std::string measurementHoldName;
  // The event type the engine's scripts ask the lazy-load counters with, likewise.
  const std::string lazyChannelName;
  // The conversion's log sink: the process default, not owned, unless the host gives a request its own.
  std::shared_ptr<LogContext> logContext;
  CefRefPtr<CefRegistration> devToolsRegistration;
  int nextDevToolsId = 100;
  int engineWorld = 0;           // execution context of the engine's world; 0: none
  int engineWorldDocument = -1;  // the documentGeneration it was asked for in
  bool engineWorldPending = false;
  int engineWorldCall = 0;                                  // the message id of the latest ask
  CefRefPtr<CefRegistration> engineWorldRegistration;       // its observer, until it answers
  std::vector<std::function<void(int)>> engineWorldWaiting;  // who waits for its answer
  bool engineWorldMissed = false;  // a world could not be made: said once in the log

  IMPLEMENT_REFCOUNTING(PdfClient);
};
