/*
 * Tests the CEF application object in two parts. The first part covers how
 * OnBeforeCommandLineProcessing edits a Chromium command line, for the browser process (empty
 * type) and for subprocesses. The second part covers how the render-side hooks keep a startup
 * script per browser id and run it in each new script context. The fixture builds a command line,
 * lets the app edit it, and reads the switches back in order. Fake browser, frame, V8 context and
 * request context classes record the calls the app makes. Two environment variables and the
 * verbose flag are cleared around every test.
 */
#include "common/pdf_app.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/logging.h"
#include "tests/common/stdout_capture.h"

namespace {

using Argv = std::vector<std::string>;

// Puts environment and logging state back after each test.
class PdfAppTest : public ::testing::Test {
 protected:
  void SetUp() override { Clean(); }
  void TearDown() override { Clean(); }
  // Clears the two variables the app reads while editing switches, plus the verbose flag, so no
  // test sees state left by another.
  static void Clean() {
    unsetenv("VANTORIX_ALLOW_DEV_SHM");
    unsetenv("VANTORIX_NO_INPROC_GPU");
    g_verbose = false;
  }
  // The switches after processing, as "--name" or "--name=value", in order.
  static Argv Switches(PdfApp& app, const std::string& type, const Argv& initial = {}) {
    // A fresh command line per call, so the switches seen belong only to this app and this process
    // type.
    CefRefPtr<CefCommandLine> cl = CefCommandLine::CreateCommandLine();
    // The first entry is the program name; it is skipped again when reading back.
    std::vector<const char*> argv{"chromium"};
    for (const auto& a : initial) argv.push_back(a.c_str());
    cl->InitFromArgv(static_cast<int>(argv.size()), argv.data());
    // An empty type is treated as the browser process, and any other type as a subprocess.
    app.OnBeforeCommandLineProcessing(type, cl);
    std::vector<CefString> out;
    cl->GetArgv(out);
    Argv result;
    // Starts at 1 to drop the program name, leaving only the switches in their final order.
    for (size_t i = 1; i < out.size(); ++i) result.push_back(out[i].ToString());
    return result;
  }
  static bool Has(const Argv& argv, const std::string& s) { return std::find(argv.begin(), argv.end(), s) != argv.end(); }
  static size_t CountPrefix(const Argv& argv, const std::string& prefix) {
    // rfind with position 0 can only match at the start, so this counts entries that begin with
    // the prefix.
    return std::count_if(argv.begin(), argv.end(), [&](const std::string& a) { return a.rfind(prefix, 0) == 0; });
  }
};

// The complete disable-features switch that every process receives. In the browser test it can
// gain one more entry.
const char kDisabledFeatures[] =
    "--disable-features=GlicActorUi,LensOverlay,MediaRouter,OptimizationGuideModelDownloading,OptimizationHints,"
    "OptimizationHintsFetching,OptimizationTargetPrediction,AutofillServerCommunication,AsyncDns,"
    "WebRtcHideLocalIpsWithMdns,Prerender2FallbackPrefetchSpecRules";
// The value appended to enable-features in every browser process.
const char kNoSpeculativePrefetch[] =
    "PrefetchMultipleActiveSetSizeLimitForBase:prefetch_multiple_active_set_size_limit_for_base_value/0";

// With default settings a renderer gets this exact list in this exact order, so any added, removed
// or reordered switch fails here.
TEST_F(PdfAppTest, DefaultSubprocessGetsTheWholeSetInOrder) {
  CefRefPtr<PdfApp> app = new PdfApp();
  const Argv want = {
      kDisabledFeatures,
      "--no-first-run", "--disable-cookie-encryption", "--disable-field-trial-config", "--no-default-browser-check",
      "--disable-default-apps", "--disable-component-update", "--disable-component-extensions-with-background-pages",
      "--disable-background-networking", "--disable-breakpad", "--disable-quic",
      "--disable-dev-shm-usage",
      "--disable-chrome-login-prompt", "--no-pre-read-main-dll", "--disable-sync",
      "--disable-client-side-phishing-detection", "--disable-translate",
      "--password-store=basic", "--disk-cache-size=1", "--media-cache-size=1",
      "--renderer-process-limit=1",
      "--disable-back-forward-cache", "--disable-background-timer-throttling",
      "--disable-backgrounding-occluded-windows", "--disable-renderer-backgrounding", "--disable-hang-monitor",
      "--disable-ipc-flooding-protection", "--disable-lazy-loading", "--disable-pinch", "--hide-scrollbars",
      "--no-zygote",
      "--disable-gpu", "--disable-gpu-compositing", "--disable-gpu-shader-disk-cache", "--disable-extensions",
      "--no-sandbox",
      "--in-process-gpu",
      "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
      "--variations-seed-version", "--vmodule=process_singleton*=5",
  };
  EXPECT_EQ(Switches(*app, "renderer"), want);
}

// Turns every setting away from its default and passes in existing enable and disable feature
// switches to see how the app merges them.
TEST_F(PdfAppTest, BrowserProcessWithEverySetting) {
  CefRefPtr<PdfApp> app = new PdfApp();
  app->proxyServer = "http://proxy:3128";
  app->userDataDir = "/tmp/cef_cache_X";
  app->allowInsecureContent = true;
  app->allowFileAccessFromFiles = true;
  app->webGlEnabled = false;
  app->inProcessGpu = false;
  app->singleRendererProcess = false;
  app->disableSpareRenderer = true;
  app->noZygote = false;
  app->disableDevShmUsage = false;
  app->earlyStartup = true;
  g_verbose = true;
  vtrx_test::StdoutCapture capture;
  // The caller's A,B stays at the front of enable-features with the app's entries appended. The
  // expected disable-features value does not contain the caller's Mine entry.
  const Argv argv = Switches(*app, "", {"--enable-features=A,B", "--disable-features=Mine"});
  const std::string log = capture.Stop();

  // The first six switches are compared as a block: merged features, proxy, the two access
  // switches, disable-features plus SpareRendererForSitePerProcess, and the data directory.
  const Argv head(argv.begin(), argv.begin() + 6);
  EXPECT_EQ(head, (Argv{std::string("--enable-features=A,B,ImprovedStartupBestEffortDelay:"
                                    "StartupDelayVisibleTabTimeout/0s/StartupDelayFailsafeTimeout/1s,") +
                            kNoSpeculativePrefetch,
                        "--proxy-server=http://proxy:3128", "--allow-running-insecure-content",
                        "--allow-file-access-from-files", std::string(kDisabledFeatures) + ",SpareRendererForSitePerProcess",
                        "--user-data-dir=/tmp/cef_cache_X"}));
  // The merge must leave a single switch of each feature kind, not a second copy.
  EXPECT_EQ(CountPrefix(argv, "--disable-features="), 1u);
  EXPECT_EQ(CountPrefix(argv, "--enable-features="), 1u);
  // Each of these four settings was turned off above, so its switch must be missing.
  for (const char* absent : {"--disable-dev-shm-usage", "--renderer-process-limit=1", "--no-zygote", "--in-process-gpu"})
    EXPECT_FALSE(Has(argv, absent)) << absent;
  // With WebGL off, --disable-software-rasterizer is expected between the rendering switches and
  // the last two.
  const Argv tail(argv.end() - 5, argv.end());
  EXPECT_EQ(tail, (Argv{"--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--disable-software-rasterizer",
                        "--variations-seed-version", "--vmodule=process_singleton*=5"}));

  // With verbose on, each setting that was changed logs one line.
  for (const char* line : {"[PdfApp] Proxy server: http://proxy:3128",
                           "[PdfApp] Mixed content allowed (allow-running-insecure-content).",
                           "[PdfApp] File access from local pages enabled (allow-file-access-from-files).",
                           "[PdfApp] WebGL disabled - skipping the SwiftShader bring-up."})
    EXPECT_NE(log.find(std::string("ms] ") + line + "\n"), std::string::npos) << line;
  // The browser process logs its full command line once editing is done, starting with the program
  // name.
  EXPECT_NE(log.find("ms] [PdfApp] Browser process initialized. Full Command Line: chromium "
                     "--enable-features=A,B,Improved"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("--vmodule=process_singleton*=5\n"), std::string::npos);
}

// Checks which steps happen only in the browser process and which also reach a subprocess.
TEST_F(PdfAppTest, BrowserOnlyStepsLeaveSubprocessesAlone) {
  CefRefPtr<PdfApp> app = new PdfApp();
  app->proxyServer = "proxy:1";
  app->earlyStartup = true;
  app->webGlEnabled = false;
  g_verbose = true;
  vtrx_test::StdoutCapture capture;
  const Argv gpu = Switches(*app, "gpu-process", {"--enable-features=A,B"});
  const std::string log = capture.Stop();
  EXPECT_TRUE(Has(gpu, "--enable-features=A,B"));
  EXPECT_EQ(CountPrefix(gpu, "--proxy-server"), 0u);
  // The WebGL-off switch is added in a GPU subprocess too, unlike the proxy and feature edits.
  EXPECT_TRUE(Has(gpu, "--disable-software-rasterizer"));
  // Even with verbose on, a subprocess logs nothing while its switches are edited.
  EXPECT_EQ(log, "") << "subprocesses log nothing here";

  app->earlyStartup = true;
  const Argv browser = Switches(*app, "");
  EXPECT_TRUE(Has(browser, "--proxy-server=proxy:1"));
  EXPECT_TRUE(Has(browser, std::string("--enable-features=") +
                               "ImprovedStartupBestEffortDelay:StartupDelayVisibleTabTimeout/0s/StartupDelayFailsafeTimeout/1s," +
                               kNoSpeculativePrefetch));
  // Speculative prefetching stays off in every browser process, whatever the other settings.
  app->earlyStartup = false;
  // With earlyStartup off, enable-features carries only the prefetch value.
  EXPECT_TRUE(Has(Switches(*app, ""), std::string("--enable-features=") + kNoSpeculativePrefetch));
}

TEST_F(PdfAppTest, EnvironmentSwitchesCountOnlyALeadingOne) {
  struct Case {
    const char* value;  // null: unset
    bool set;
  } cases[] = {{nullptr, false}, {"1", true}, {"1yes", true}, {"0", false}, {"true", false}, {"", false}};
  // Only a value whose first character is 1 counts: 1yes counts, while 0, true, an empty string
  // and unset do not.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    CefRefPtr<PdfApp> app = new PdfApp();
    if (c.value) {
      setenv("VANTORIX_ALLOW_DEV_SHM", c.value, 1);
      setenv("VANTORIX_NO_INPROC_GPU", c.value, 1);
    }
    // The variables are set after the app is constructed, so they take effect while the switches
    // are edited.
    const Argv argv = Switches(*app, "renderer");
    EXPECT_EQ(Has(argv, "--disable-dev-shm-usage"), !c.set);
    EXPECT_EQ(Has(argv, "--in-process-gpu"), !c.set);
    // Clears the variables so that each case starts from unset.
    Clean();
  }
}

// ---- Page side: fakes of the browser, frame and script context.

class FakeBrowser : public CefBrowser {
 public:
  // A browser identified only by its id. IsSame compares ids, so a different instance with the
  // same id counts as the same browser.
  explicit FakeBrowser(int id) : id_(id) {}
  bool IsValid() override { return true; }
  CefRefPtr<CefBrowserHost> GetHost() override { return nullptr; }
  int GetIdentifier() override { return id_; }
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that && that->GetIdentifier() == id_; }
  bool IsLoading() override { return false; }
  void Reload() override {}
  void StopLoad() override {}
  bool HasDocument() override { return true; }
  CefRefPtr<CefFrame> GetMainFrame() override { return nullptr; }
  size_t GetFrameCount() override { return 1; }
  void GetFrameIdentifiers(std::vector<CefString>& ids) override { ids.clear(); }
  CefRefPtr<CefFrame> GetFrameByIdentifier(const CefString&) override { return nullptr; }

 private:
  int id_;
  IMPLEMENT_REFCOUNTING(FakeBrowser);
};

// A frame that reports only the URL it was built with; the app uses that URL as the script URL.
class FakeFrame : public CefFrame {
 public:
  explicit FakeFrame(std::string url) : url_(std::move(url)) {}
  bool IsValid() override { return true; }
  bool IsMain() override { return false; }
  CefString GetName() override { return ""; }
  CefString GetIdentifier() override { return "1"; }
  CefString GetURL() override { return url_; }
  CefRefPtr<CefFrame> GetParent() override { return nullptr; }
  CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
  void LoadURL(const CefString&) override {}
  void ExecuteJavaScript(const CefString&, const CefString&, int) override {}

 private:
  std::string url_;
  IMPLEMENT_REFCOUNTING(FakeFrame);
};

struct EvalCall {
  std::string code;
  std::string url;
  int line;
};

class FakeV8Exception : public CefV8Exception {
 public:
  CefString GetMessage() override { return "boom"; }
  IMPLEMENT_REFCOUNTING(FakeV8Exception);
};

// Records every evaluation; answers like a script that throws.
class RecordingContext : public CefV8Context {
 public:
  bool IsValid() override { return true; }
  CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
  CefRefPtr<CefFrame> GetFrame() override { return nullptr; }
  // Stores the code, URL and start line of each call, then reports failure with an exception, so
  // the test sees how the app handles a script that throws.
  bool Eval(const CefString& code, const CefString& script_url, int start_line, CefRefPtr<CefV8Value>& retval,
            CefRefPtr<CefV8Exception>& exception) override {
    calls.push_back({code.ToString(), script_url.ToString(), start_line});
    exception = new FakeV8Exception();
    return false;
  }
  std::vector<EvalCall> calls;
  IMPLEMENT_REFCOUNTING(RecordingContext);
};

// Builds the extra-info dictionary handed to OnBrowserCreated, letting each call set its own key
// type and value.
CefRefPtr<CefDictionaryValue> ExtraInfo(const std::function<void(CefDictionaryValue&)>& fill) {
  CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
  fill(*d);
  return d;
}

// Checks how startup scripts are stored per browser id and run in every context of that browser,
// including iframes and contexts without a frame.
TEST_F(PdfAppTest, StartupScriptRunsInEveryContextOfItsBrowser) {
  CefRefPtr<PdfApp> app = new PdfApp();
  CefRefPtr<CefBrowser> one = new FakeBrowser(1), two = new FakeBrowser(2), three = new FakeBrowser(3),
                        four = new FakeBrowser(4), five = new FakeBrowser(5);
  app->OnBrowserCreated(one, ExtraInfo([](CefDictionaryValue& d) { d.SetString("vtrxStartupScript", "s1()"); }));
  app->OnBrowserCreated(two, ExtraInfo([](CefDictionaryValue& d) { d.SetString("vtrxStartupScript", "s2()"); }));
  app->OnBrowserCreated(three, nullptr);  // preload navigation: no extra info
  // A script key holding a non-string is not stored.
  app->OnBrowserCreated(four, ExtraInfo([](CefDictionaryValue& d) { d.SetInt("vtrxStartupScript", 5); }));
  // An empty string is stored, as the map below shows, but the context loop shows it is never run.
  app->OnBrowserCreated(five, ExtraInfo([](CefDictionaryValue& d) { d.SetString("vtrxStartupScript", ""); }));
  // Only browsers one, two and five have entries, keyed by browser id.
  EXPECT_EQ(app->startupScripts, (std::map<int, std::string>{{1, "s1()"}, {2, "s2()"}, {5, ""}}));

  g_verbose = true;
  vtrx_test::StdoutCapture capture;
  CefRefPtr<RecordingContext> context = new RecordingContext();
  app->OnContextCreated(one, new FakeFrame("https://a/"), context);      // main frame
  app->OnContextCreated(one, new FakeFrame("https://b/frame"), context); // an iframe
  // Without a frame the script still runs, with an empty script URL.
  app->OnContextCreated(one, nullptr, context);
  app->OnContextCreated(two, new FakeFrame("https://c/"), context);
  for (auto& b : {three, four, five}) app->OnContextCreated(b, new FakeFrame("https://x/"), context);
  // The throwing script is ignored in silence even with verbose on.
  EXPECT_EQ(capture.Stop(), "") << "a throwing script leaves no log line";
  ASSERT_EQ(context->calls.size(), 4u);
  EXPECT_EQ(context->calls[0].code, "s1()");
  EXPECT_EQ(context->calls[0].url, "https://a/");
  EXPECT_EQ(context->calls[0].line, 0);
  EXPECT_EQ(context->calls[1].url, "https://b/frame");
  EXPECT_EQ(context->calls[2].url, "");
  EXPECT_EQ(context->calls[3].code, "s2()");

  // A later script replaces the earlier one; destroying a browser forgets only its own.
  app->OnBrowserCreated(two, ExtraInfo([](CefDictionaryValue& d) { d.SetString("vtrxStartupScript", "s2b()"); }));
  // Destroying browser three, which never had an entry, is harmless and leaves the other entries
  // as they were.
  app->OnBrowserDestroyed(one);
  app->OnBrowserDestroyed(three);
  EXPECT_EQ(app->startupScripts, (std::map<int, std::string>{{2, "s2b()"}, {5, ""}}));
  context->calls.clear();
  // Browser one's entry is gone, so its context runs nothing, and only browser two's replaced
  // script runs.
  app->OnContextCreated(one, nullptr, context);
  app->OnContextCreated(two, nullptr, context);
  ASSERT_EQ(context->calls.size(), 1u);
  EXPECT_EQ(context->calls[0].code, "s2b()");
}

// A request context whose preference calls can be set to refuse or fail; it records the last name
// and value the app set.
class FakeRequestContext : public CefRequestContext {
 public:
  bool can_set = true;
  bool set_ok = true;
  std::string set_name;
  CefRefPtr<CefValue> set_value;

  bool IsSame(CefRefPtr<CefRequestContext>) override { return false; }
  bool IsGlobal() override { return true; }
  CefRefPtr<CefCookieManager> GetCookieManager(CefRefPtr<CefCompletionCallback>) override { return nullptr; }
  bool HasPreference(const CefString&) override { return false; }
  CefRefPtr<CefValue> GetPreference(const CefString&) override { return nullptr; }
  bool CanSetPreference(const CefString& name) override { return can_set; }
  bool SetPreference(const CefString& name, CefRefPtr<CefValue> value, CefString& error) override {
    set_name = name.ToString();
    set_value = value;
    if (!set_ok) error = "read-only";
    return set_ok;
  }
  void ClearCertificateExceptions(CefRefPtr<CefCompletionCallback>) override {}
  void ClearHttpAuthCredentials(CefRefPtr<CefCompletionCallback>) override {}
  void CloseAllConnections(CefRefPtr<CefCompletionCallback>) override {}
  IMPLEMENT_REFCOUNTING(FakeRequestContext);
};

// Checks that the WebRTC IP policy is set as a string preference, and that refusals are logged as
// information rather than as errors.
TEST_F(PdfAppTest, WebRtcPolicyOnARequestContext) {
  g_verbose = true;
  {
    vtrx_test::StdoutCapture capture;
    // A null context is accepted and logs nothing.
    ApplyWebRtcPolicy(nullptr);
    CefRefPtr<FakeRequestContext> ok = new FakeRequestContext();
    ApplyWebRtcPolicy(ok);
    EXPECT_EQ(capture.Stop(), "");
    EXPECT_EQ(ok->set_name, "webrtc.ip_handling_policy");
    ASSERT_TRUE(ok->set_value);
    EXPECT_EQ(ok->set_value->GetType(), VTYPE_STRING);
    EXPECT_EQ(ok->set_value->GetString().ToString(), "disable_non_proxied_udp");
  }
  CefRefPtr<FakeRequestContext> locked = new FakeRequestContext();
  locked->can_set = false;
  CefRefPtr<FakeRequestContext> failing = new FakeRequestContext();
  failing->set_ok = false;
  vtrx_test::StdoutCapture capture;
  ApplyWebRtcPolicy(locked);
  ApplyWebRtcPolicy(failing);
  const std::string log = capture.Stop();
  // When CanSetPreference says no, SetPreference is never called.
  EXPECT_EQ(locked->set_name, "");
  EXPECT_NE(log.find("ms] [PdfApp] webrtc.ip_handling_policy cannot be set on this request context.\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("ms] [PdfApp] Setting webrtc.ip_handling_policy failed: read-only\n"), std::string::npos) << log;
  // Neither failure is logged at error level.
  EXPECT_EQ(log.find("ERROR"), std::string::npos);
}

}  // namespace
