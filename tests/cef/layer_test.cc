// The browser layer against the real Chromium and the tests' own server.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "capture/base64.h"
#include "cef/src/browser_impl.h"
#include "cef/src/json_convert.h"
#include "common/pdf_app.h"
#include "include/cef_app.h"
#include "include/cef_client.h"
#include "include/cef_parser.h"
#include "tests/support/fixture_server.h"
#include "tests/support/pdf_tools.h"
#include "tests/support/process.h"
#include "tests/support/request_log.h"
#include "tests/support/prefetch_rules_page.h"

using namespace vtrx_test;

namespace {

// The switches a test run needs (the engine's own application object is tested elsewhere).
class TestApp : public CefApp, public CefRenderProcessHandler {
 public:
  // user_data_dir is passed on as --user-data-dir; TearDown and the startup tests find leftover
  // processes by this path in their arguments. A non-empty startup_script runs in every new V8
  // context.
  explicit TestApp(std::string user_data_dir, std::string startup_script = "")
      : user_data_dir_(std::move(user_data_dir)), startup_script_(std::move(startup_script)) {}
  // The process type is not checked, so every command line handed here gets the same switches and
  // profile directory.
  void OnBeforeCommandLineProcessing(const CefString& type, CefRefPtr<CefCommandLine> cmd) override {
    for (const char* s : {"no-sandbox", "disable-gpu", "no-first-run", "disable-background-networking",
                          "disable-component-update", "disable-dev-shm-usage", "no-zygote"})
      cmd->AppendSwitch(s);
    cmd->AppendSwitchWithValue("user-data-dir", user_data_dir_);
  }
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
  // Evaluates the script in each context as it is created, with the frame's URL as its source; rv
  // and ex are discarded, so a failing script is silent.
  void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override {
    if (startup_script_.empty()) return;
    CefRefPtr<CefV8Value> rv;
    CefRefPtr<CefV8Exception> ex;
    context->Eval(startup_script_, frame->GetURL(), 0, rv, ex);
  }

 private:
  std::string user_data_dir_;
  std::string startup_script_;
  IMPLEMENT_REFCOUNTING(TestApp);
};

// Forwards raw DevTools results and events to optional hooks as owned strings; the buffers are
// copied by their size rather than read as C strings.
class Observer : public CefDevToolsMessageObserver {
 public:
  std::function<void(int, bool, std::string)> on_result;
  std::function<void(std::string, std::string)> on_event;
  void OnDevToolsMethodResult(CefRefPtr<CefBrowser> browser, int id, bool success, const void* result,
                              size_t size) override {
    if (on_result) on_result(id, success, std::string(static_cast<const char*>(result), size));
  }
  void OnDevToolsEvent(CefRefPtr<CefBrowser>, const CefString& method, const void* params, size_t size) override {
    if (on_event) on_event(method.ToString(), std::string(static_cast<const char*>(params), size));
  }
  IMPLEMENT_REFCOUNTING(Observer);
};

// Records every callback in order, as text.
class RecordingClient : public CefClient,
                        public CefLifeSpanHandler,
                        public CefLoadHandler,
                        public CefRequestHandler,
                        public CefDisplayHandler,
                        public CefRenderHandler {
 public:
  // Each callback is recorded as one line of text, in call order, for the tests to compare.
  std::vector<std::string> events;
  CefRefPtr<CefBrowser> browser;
  // Set by Check when any handler runs off the UI thread; the tests assert that it stays false.
  bool ui_thread_violation = false;
  std::string cancel_url_part;  // OnBeforeBrowse cancels URLs that contain it
  std::function<void(CefRefPtr<CefBrowser>)> on_created;
  std::function<void(CefRefPtr<CefBrowser>, int)> on_main_load_end;
  // The hooks are optional, and each one fires after its event has been recorded.
  std::function<void()> on_idle;  // loading stopped
  std::function<void()> on_terminated;
  std::function<void()> on_load_error;
  bool closed = false;

  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }

  // A fixed 800 by 600 view, which the resize tests later override.
  void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override { rect.Set(0, 0, 800, 600); }

  void Check() {
    if (!CefCurrentlyOn(TID_UI)) ui_thread_violation = true;
  }
  // "main" for the main frame, and "sub" for any other frame or a null one.
  static std::string Where(CefRefPtr<CefFrame> f) { return f && f->IsMain() ? "main" : "sub"; }
  static std::string Path(const std::string& url) {
    CefURLParts parts;
    return CefParseURL(url, parts) && parts.scheme.ToString().rfind("http", 0) == 0 ? parts.path.ToString() : url;
  }

  void OnAfterCreated(CefRefPtr<CefBrowser> b) override {
    Check();
    browser = b;
    events.push_back("AfterCreated");
    if (on_created) on_created(b);
  }
  // Clears the browser reference and quits the message loop, which is what lets Close return.
  void OnBeforeClose(CefRefPtr<CefBrowser> b) override {
    Check();
    events.push_back("BeforeClose");
    browser = nullptr;
    closed = true;
    CefQuitMessageLoop();
  }
  bool OnBeforeBrowse(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request, bool,
                      bool is_redirect) override {
    Check();
    std::string url = request->GetURL();
    events.push_back("BeforeBrowse " + Where(frame) + " " + Path(url) + (is_redirect ? " redirect" : ""));
    // Returning true cancels the navigation, and an empty cancel_url_part never cancels; the tests
    // below see a cancelled main navigation as LoadError -3 ERR_ABORTED.
    return !cancel_url_part.empty() && url.find(cancel_url_part) != std::string::npos;
  }
  void OnLoadingStateChange(CefRefPtr<CefBrowser>, bool loading, bool, bool) override {
    Check();
    events.push_back(loading ? "Loading" : "Idle");
    // Only the change to not loading calls on_idle, which tests use to end Run.
    if (!loading && on_idle) on_idle();
  }
  void OnLoadStart(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, TransitionType) override {
    Check();
    events.push_back("LoadStart " + Where(frame) + " " + Path(frame->GetURL()));
  }
  void OnLoadEnd(CefRefPtr<CefBrowser> b, CefRefPtr<CefFrame> frame, int status) override {
    Check();
    events.push_back("LoadEnd " + Where(frame) + " " + Path(frame->GetURL()) + " " + std::to_string(status));
    if (frame->IsMain() && on_main_load_end) on_main_load_end(b, status);
  }
  void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, ErrorCode code, const CefString& text,
                   const CefString& url) override {
    Check();
    events.push_back("LoadError " + Where(frame) + " " + std::to_string(code) + " " + text.ToString());
    if (on_load_error) on_load_error();
  }
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser>, TerminationStatus, int, const CefString& text) override {
    Check();
    events.push_back("Terminated");
    if (on_terminated) on_terminated();
  }
  bool OnConsoleMessage(CefRefPtr<CefBrowser>, cef_log_severity_t level, const CefString& message,
                        const CefString& source, int line) override {
    events.push_back("Console " + std::to_string(level) + " " + message.ToString());
    // Returning false leaves the message to its default handling.
    return false;
  }

  // The events of one kind, in order.
  std::vector<std::string> Only(const std::vector<std::string>& prefixes) const {
    // Keeps events that start with any of the prefixes; an event that matches two prefixes is
    // listed twice.
    std::vector<std::string> out;
    for (const auto& e : events)
      for (const auto& p : prefixes)
        if (e.rfind(p, 0) == 0) out.push_back(e);
    return out;
  }

  IMPLEMENT_REFCOUNTING(RecordingClient);
};

class LayerTest : public ::testing::Test {
 protected:
  // Each test gets its own CEF initialisation with a fresh profile directory; windowless rendering
  // is switched on for the windowless browsers that Run creates.
  void SetUp() override {
    app_ = new TestApp(profile_.path());
    CefSettings settings;
    settings.no_sandbox = 1;
    settings.windowless_rendering_enabled = 1;
    ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, app_.get(), nullptr));
  }
  void TearDown() override {
    // After shutdown, waits until no process still carries the profile path in its arguments, so a
    // test that leaves Chromium running fails here.
    CefShutdown();
    EXPECT_TRUE(WaitUntil([&] { return CountProcessesWithArg(profile_.path()) == 0; }, kEventuallyMs))
        << "Chromium left running";
  }

  // Creates a browser on url and runs the loop until the client quits it (or a minute passes).
  void Run(CefRefPtr<RecordingClient> client, const std::string& url) {
    CefWindowInfo wi;
    wi.SetAsWindowless(nullptr);
    CefBrowserSettings bs;
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(wi, client.get(), url, bs, nullptr, nullptr));
    // Only the delayed task sets timed_out; if the client quits the loop first, Run returns with
    // it false.
    bool timed_out = false;
    CefPostDelayedTask(TID_UI, base::BindOnce([](bool* t) { *t = true; CefQuitMessageLoop(); }, &timed_out),
                       kEventuallyMs);
    CefRunMessageLoop();
    ASSERT_FALSE(timed_out) << "no end within a minute";
  }

  // Closes the browser and waits for OnBeforeClose.
  void Close(CefRefPtr<RecordingClient> client) {
    if (!client->browser) return;
    client->browser->GetHost()->CloseBrowser(true);
    // The loop runs only if OnBeforeClose has not already run, because its CefQuitMessageLoop is
    // what ends this loop.
    if (!client->closed) CefRunMessageLoop();
  }

  TempDir profile_;
  CefRefPtr<TestApp> app_;
  FixtureServer server_;
};

TEST_F(LayerTest, PrintsAServedPageToAPdfThatOpens) {
  TempDir out;
  const std::string pdf = out.File("hello.pdf");
  CefRefPtr<RecordingClient> client = new RecordingClient();
  bool printed = false;
  class Done : public CefPdfPrintCallback {
   public:
    explicit Done(bool* ok) : ok_(ok) {}
    void OnPdfPrintFinished(const CefString&, bool ok) override {
      *ok_ = ok;
      CefQuitMessageLoop();
    }
    bool* ok_;
    IMPLEMENT_REFCOUNTING(Done);
  };
  client->on_main_load_end = [&](CefRefPtr<CefBrowser> b, int) {
    CefPdfPrintSettings s;
    // 8.27 by 11.69 inches; at 72 points per inch that is 595.44 by 841.68 points, the page size
    // checked below to within one point.
    s.paper_width = 8.27;
    s.paper_height = 11.69;
    s.margin_type = PDF_PRINT_MARGIN_NONE;
    // The print starts from the load-end hook, and Done quits the loop, so Run returns once the
    // PDF is written or has failed.
    b->GetHost()->PrintToPDF(pdf, s, new Done(&printed));
  };
  Run(client, server_.Url("/hello.html"));
  EXPECT_TRUE(printed);
  PdfInfo info = ReadPdfInfo(pdf);
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.pages, 1);
  EXPECT_NEAR(info.width_pt, 595.4, 1.0);
  EXPECT_NEAR(info.height_pt, 841.7, 1.0);
  EXPECT_FALSE(info.tagged);  // Chromium tags by default; the layer sends the setting
  EXPECT_NE(PdfText(pdf).find("Hello from the fixture"), std::string::npos);
  Close(client);
  EXPECT_FALSE(client->ui_thread_violation);
}

TEST_F(LayerTest, LoadCallbacksArriveInOrder) {
  struct Case {
    std::string name, path, cancel;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"plain", "/hello.html", "",
       {"AfterCreated", "Loading", "BeforeBrowse main /hello.html", "LoadStart main /hello.html",
        "LoadEnd main /hello.html 200", "Idle"}},
      {"redirect", "/redirect?to=/hello.html", "",
       {"AfterCreated", "Loading", "BeforeBrowse main /redirect", "BeforeBrowse main /hello.html redirect",
        "LoadStart main /hello.html", "LoadEnd main /hello.html 200", "Idle"}},
      {"404", "/status/404", "",
       {"AfterCreated", "Loading", "BeforeBrowse main /status/404", "LoadStart main /status/404",
        "LoadEnd main /status/404 404", "Idle"}},
      {"aborted", "/hello.html?cancel-me", "cancel-me",
       {"AfterCreated", "Loading", "BeforeBrowse main /hello.html", "LoadError main -3 ERR_ABORTED", "Idle"}},
      {"iframe", "/frames/outer.html", "",
       {"AfterCreated", "Loading", "BeforeBrowse main /frames/outer.html", "LoadStart main /frames/outer.html",
        "BeforeBrowse sub /frames/inner.html", "LoadStart sub /frames/inner.html",
        "LoadEnd sub /frames/inner.html 200", "LoadEnd main /frames/outer.html 200", "Idle"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CefRefPtr<RecordingClient> client = new RecordingClient();
    client->cancel_url_part = c.cancel;
    // Each case ends when loading goes idle. The expected lists show that a cancelled main
    // navigation gives LoadError with no LoadStart, and that a subframe loads fully before the
    // main frame's LoadEnd.
    client->on_idle = [] { CefQuitMessageLoop(); };
    Run(client, server_.Url(c.path));
    // Only these kinds are compared; console messages are left out.
    EXPECT_EQ(client->Only({"AfterCreated", "Loading", "Idle", "BeforeBrowse", "LoadStart", "LoadEnd", "LoadError"}),
              c.expected);
    EXPECT_FALSE(client->ui_thread_violation);
    Close(client);
    EXPECT_EQ(client->events.back(), "BeforeClose");
  }
}

TEST_F(LayerTest, DevToolsResultsReachObserversLaterOnTheUiThread) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  CefRefPtr<Observer> observer = new Observer();
  std::vector<std::string> got;
  // True only while the three calls are being made, so a result delivered from within
  // ExecuteDevToolsMethod itself fails the check in on_result.
  bool inside_call = false;
  CefRefPtr<CefRegistration> reg;
  observer->on_result = [&](int id, bool ok, std::string text) {
    EXPECT_TRUE(CefCurrentlyOn(TID_UI));
    EXPECT_FALSE(inside_call);
    got.push_back(std::to_string(id) + (ok ? " ok " : " error ") + text);
    if (got.size() == 3) CefQuitMessageLoop();
  };
  client->on_main_load_end = [&](CefRefPtr<CefBrowser> b, int) {
    reg = b->GetHost()->AddDevToolsMessageObserver(observer.get());
    CefRefPtr<CefDictionaryValue> p = CefDictionaryValue::Create();
    p->SetString("expression", "6*7");
    p->SetBool("returnByValue", true);
    inside_call = true;
    // ExecuteDevToolsMethod returns the id the caller passed.
    EXPECT_EQ(b->GetHost()->ExecuteDevToolsMethod(100, "Runtime.evaluate", p), 100);
    EXPECT_EQ(b->GetHost()->ExecuteDevToolsMethod(101, "No.suchMethod", nullptr), 101);
    // Pages see a normal Chrome, not an automated headless one.
    p->SetString("expression", "navigator.userAgent + ' webdriver=' + navigator.webdriver");
    EXPECT_EQ(b->GetHost()->ExecuteDevToolsMethod(102, "Runtime.evaluate", p), 102);
    inside_call = false;
  };
  Run(client, server_.Url("/hello.html"));
  ASSERT_EQ(got.size(), 3u);
  // Results arrive as the JSON text of the result object, and the unknown method's as an error
  // object.
  EXPECT_EQ(got[0].rfind("100 ok {\"result\":{", 0), 0u) << got[0];
  EXPECT_NE(got[0].find("\"value\":42"), std::string::npos) << got[0];
  EXPECT_EQ(got[1].rfind("101 error {", 0), 0u) << got[1];
  EXPECT_EQ(got[2].find("Headless"), std::string::npos) << got[2];
  EXPECT_NE(got[2].find("Chrome/"), std::string::npos) << got[2];
  EXPECT_NE(got[2].find("webdriver=false"), std::string::npos) << got[2];
  reg = nullptr;
  Close(client);
}

// The answers to the embedder's calls reach its observers as Chromium wrote them, unread
// by the layer: large ones whole, reading as the layer's own reading of the same answer
// (what the observers were given before) reads.
TEST_F(LayerTest, LargeDevToolsAnswersArriveWholeAndReadAsTheLayerReadsThem) {
  class SquareViewClient : public RecordingClient {
   public:
    // A 1600 by 1600 view makes the screenshot of the noise canvas large.
    void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override { rect.Set(0, 0, 1600, 1600); }
    IMPLEMENT_REFCOUNTING(SquareViewClient);
  };
  CefRefPtr<SquareViewClient> client = new SquareViewClient();
  CefRefPtr<Observer> observer = new Observer();
  CefRefPtr<CefRegistration> reg;
  // A view filled with noise, which PNG cannot shrink, above 15,000 lines of text
  // with quotes, backslashes and characters beyond ASCII, each a node of the snapshot.
  const std::string page = HtmlPage(R"(<style>p { margin: 0; font: 10px sans-serif }</style>
<canvas id="noise" width="1600" height="1600"></canvas>
<script>
const g = document.getElementById('noise').getContext('2d');
const image = g.createImageData(1600, 1600);
let seed = 1;
for (let i = 0; i < image.data.length; i++) {
  seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
  image.data[i] = i % 4 == 3 ? 255 : seed >>> 24;
}
g.putImageData(image, 0, 0);
const rows = document.createDocumentFragment();
for (let i = 0; i < 15000; i++) {
  const p = document.createElement('p');
  p.title = 'row ' + i;
  p.textContent = 'line ' + i + ' "quoted" \\ back \u00e9 \ud83d\ude00 ' + 'words of a page '.repeat(10);
  rows.appendChild(p);
}
document.body.appendChild(rows);
</script>)");
  const std::vector<std::pair<std::string, nlohmann::json>> calls = {
      {"DOMSnapshot.captureSnapshot", {{"computedStyles", {"color", "font-family"}}}},
      {"Page.captureScreenshot", {{"format", "png"}}},
  };
  std::vector<std::pair<bool, std::string>> answers(calls.size());
  std::vector<cefimpl::CommandResult> read(calls.size());
  // call(i) starts the embedder's call i with id i + 1, and after the last call it quits the loop.
  // The next call starts only once the layer's own reading of the previous one has finished, so no
  // two calls overlap.
  std::function<void(size_t)> call = [&](size_t i) {
    if (i == calls.size()) return CefQuitMessageLoop();
    client->browser->GetHost()->ExecuteDevToolsMethod(static_cast<int>(i) + 1, calls[i].first,
                                                      cefimpl::DictionaryFromJson(calls[i].second));
  };
  observer->on_result = [&](int id, bool ok, std::string text) {
    // Ids start at 1, so id - 1 indexes calls, answers and read.
    const size_t i = static_cast<size_t>(id) - 1;
    answers[i] = {ok, std::move(text)};
    // The same call again, read by the layer as it read every answer before.
    auto* browser = static_cast<cefimpl::BrowserImpl*>(client->browser.get());
    cefimpl::SendCommand(calls[i].first, calls[i].second, browser->session(),
                         [&read, &call, i](const cefimpl::CommandResult& r) {
                           read[i] = r;
                           // The next call is posted to the UI thread rather than made inside this
                           // callback.
                           CefPostTask(TID_UI, base::BindOnce([](std::function<void(size_t)>* c, size_t next) {
                                         (*c)(next);
                                       }, &call, i + 1));
                         });
  };
  client->on_main_load_end = [&](CefRefPtr<CefBrowser> b, int) {
    reg = b->GetHost()->AddDevToolsMessageObserver(observer.get());
    call(0);
  };
  Run(client, server_.Url(page));
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(calls[i].first);
    const auto& [ok, text] = answers[i];
    ASSERT_TRUE(ok) << text.substr(0, 300);
    ASSERT_TRUE(read[i].ok) << read[i].ErrorText();
    // Above 4u << 20, that is 4,194,304 bytes.
    EXPECT_GT(text.size(), 4u << 20);
    EXPECT_TRUE(CefParseJSON(text, JSON_PARSER_RFC)) << "the engine's strict reader takes it";
    // The raw text and the layer's reading must parse to equal values.
    EXPECT_TRUE(nlohmann::json::parse(text) == read[i].value) << "reads as the layer's reading";
  }
  EXPECT_EQ(answers[1].second.rfind(R"({"data":"iVBORw0KGgo)", 0), 0u) << answers[1].second.substr(0, 100);
  reg = nullptr;
  Close(client);
}

// An answer keeps the text Chromium wrote (its keys in their order), an error stays an
// error, a page string with an unpaired surrogate reads as U+FFFD, and each answer
// reaches the observers between the events Chromium sent before and after it.
TEST_F(LayerTest, DevToolsAnswersKeepTheirTextTheirKindAndTheirPlaceAmongEvents) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  CefRefPtr<Observer> observer = new Observer();
  CefRefPtr<CefRegistration> reg;
  std::vector<std::string> heard;  // "result <id>" and the console's words, in order
  std::map<int, std::pair<bool, std::string>> answers;
  observer->on_result = [&](int id, bool ok, std::string text) {
    heard.push_back("result " + std::to_string(id));
    answers[id] = {ok, std::move(text)};
  };
  // The console's first argument joins the results in heard, so their relative order can be
  // checked.
  observer->on_event = [&](std::string method, std::string text) {
    if (method != "Runtime.consoleAPICalled") return;
    CefRefPtr<CefValue> v = CefParseJSON(text, JSON_PARSER_RFC);
    ASSERT_TRUE(v && v->GetType() == VTYPE_DICTIONARY) << text.substr(0, 200);
    const std::string said = v->GetDictionary()->GetList("args")->GetDictionary(0)->GetString("value");
    heard.push_back(said);
    // The timer's 'after' is the last thing expected, so it ends the run.
    if (said == "after") CefQuitMessageLoop();
  };
  auto evaluate = [](CefRefPtr<CefBrowser> b, int id, const std::string& expression) {
    CefRefPtr<CefDictionaryValue> p = CefDictionaryValue::Create();
    p->SetString("expression", expression);
    p->SetBool("returnByValue", true);
    b->GetHost()->ExecuteDevToolsMethod(id, "Runtime.evaluate", p);
  };
  client->on_main_load_end = [&](CefRefPtr<CefBrowser> b, int) {
    reg = b->GetHost()->AddDevToolsMessageObserver(observer.get());
    // Runtime.enable turns on the console events; its own answer is result 1.
    b->GetHost()->ExecuteDevToolsMethod(1, "Runtime.enable", nullptr);
    // A page string with an unpaired surrogate and a proper pair, under keys b then a, so both the
    // key order and the repair can be checked.
    evaluate(b, 2, R"(({b: 'a\ud800b', a: '\ud83d\ude00'}))");
    // With empty parameters Runtime.evaluate has no expression, so Chromium answers with an error.
    b->GetHost()->ExecuteDevToolsMethod(3, "Runtime.evaluate", CefDictionaryValue::Create());
    // Chromium sends the first line's event, then the answer (large enough to be handed
    // over in its own buffer), then the timer's event.
    evaluate(b, 4, "console.log('before'); setTimeout(() => console.log('after')); 'x'.repeat(2 << 20)");
  };
  Run(client, server_.Url("/hello.html"));

  // The index of the first occurrence; a missing item gives heard.size().
  const auto at = [&heard](const std::string& what) {
    return std::find(heard.begin(), heard.end(), what) - heard.begin();
  };
  for (const char* what : {"result 1", "result 2", "result 3", "before", "result 4", "after"})
    EXPECT_EQ(std::count(heard.begin(), heard.end(), what), 1) << what;
  EXPECT_LT(at("result 1"), at("result 2"));
  EXPECT_LT(at("result 2"), at("result 3"));
  EXPECT_LT(at("result 3"), at("before"));
  EXPECT_LT(at("before"), at("result 4"));
  EXPECT_LT(at("result 4"), at("after"));

  // Chromium's order of keys, which reading and writing again would have sorted.
  const auto& [surrogate_ok, surrogate] = answers[2];
  ASSERT_TRUE(surrogate_ok) << surrogate;
  EXPECT_LT(surrogate.find("\"b\":"), surrogate.find("\"a\":")) << surrogate;
  CefRefPtr<CefValue> v = CefParseJSON(surrogate, JSON_PARSER_RFC);
  ASSERT_TRUE(v && v->GetType() == VTYPE_DICTIONARY) << surrogate;
  CefRefPtr<CefDictionaryValue> value = v->GetDictionary()->GetDictionary("result")->GetDictionary("value");
  ASSERT_TRUE(value) << surrogate;
  EXPECT_EQ(value->GetString("b").ToString(), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(value->GetString("a").ToString(), "\xF0\x9F\x98\x80");

  const auto& [error_ok, error] = answers[3];
  EXPECT_FALSE(error_ok);
  CefRefPtr<CefValue> e = CefParseJSON(error, JSON_PARSER_RFC);
  ASSERT_TRUE(e && e->GetType() == VTYPE_DICTIONARY) << error;
  // -32602 with "Invalid parameters" is the error Chromium returns for the empty evaluate.
  EXPECT_EQ(e->GetDictionary()->GetInt("code"), -32602) << error;
  EXPECT_EQ(e->GetDictionary()->GetString("message").ToString(), "Invalid parameters") << error;

  const auto& [big_ok, big] = answers[4];
  EXPECT_TRUE(big_ok);
  // The whole answer, byte for byte: 2 << 20 is 2,097,152 x characters.
  EXPECT_EQ(big, R"({"result":{"type":"string","value":")" + std::string(2 << 20, 'x') + "\"}}");
  reg = nullptr;
  Close(client);
}

TEST_F(LayerTest, ResizeScriptsAndTaggedPrinting) {
  class SizedClient : public RecordingClient {
   public:
    // width is read each time Chromium asks for the view rect, so changing it and calling
    // WasResized resizes the page.
    void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override { rect.Set(0, 0, width, 600); }
    int width = 800;
    IMPLEMENT_REFCOUNTING(SizedClient);
  };
  CefRefPtr<SizedClient> client = new SizedClient();
  CefRefPtr<Observer> observer = new Observer();
  CefRefPtr<CefRegistration> reg;
  std::vector<std::string> answers;
  auto evaluate = [](CefRefPtr<CefBrowser> b, int id, const std::string& expr) {
    CefRefPtr<CefDictionaryValue> p = CefDictionaryValue::Create();
    p->SetString("expression", expr);
    p->SetBool("returnByValue", true);
    b->GetHost()->ExecuteDevToolsMethod(id, "Runtime.evaluate", p);
  };
  observer->on_result = [&](int id, bool, std::string text) {
    // Id 0, used for the emulation calls, is dropped here; the checks below assume that ids 1 to 5
    // arrive in order, each one starting the next step.
    if (id < 1 || id > 5) return;  // the answers to the size calls and the screenshot
    answers.push_back(text);
    CefRefPtr<CefBrowser> b = client->browser;
    if (id == 1) {
      client->width = 1200;
      b->GetHost()->WasResized();
      // A top-level declaration of injected code stays global, as in a page script.
      b->GetMainFrame()->ExecuteJavaScript("var injectedGlobal = 'kept';", "https://x.invalid/inject.js", 0);
      // The evaluate runs 300 ms later, after the resize and the injected script.
      CefPostDelayedTask(TID_UI, base::BindOnce([](decltype(evaluate) ev, CefRefPtr<CefBrowser> br) {
                           ev(br, 2, "innerWidth + ':' + window.injectedGlobal");
                         }, evaluate, b), 300);
    } else if (id == 2) {
      // An emulated size applies to the calls after it, in order; clearing it returns the
      // page to the view's size.
      CefRefPtr<CefDictionaryValue> m = CefDictionaryValue::Create();
      m->SetInt("width", 300);
      m->SetInt("height", 1);
      m->SetInt("deviceScaleFactor", 1);
      m->SetBool("mobile", false);
      // Id 0 is used for calls whose answers are not needed.
      b->GetHost()->ExecuteDevToolsMethod(0, "Emulation.setDeviceMetricsOverride", m);
      evaluate(b, 3, "innerWidth + 'x' + innerHeight");
      b->GetHost()->ExecuteDevToolsMethod(0, "Emulation.clearDeviceMetricsOverride", nullptr);
      evaluate(b, 4, "innerWidth + 'x' + innerHeight");
    } else if (id == 4) {
      // Chromium draws a pixel of the view until a screenshot asks for the whole of it.
      CefRefPtr<CefDictionaryValue> shot = CefDictionaryValue::Create();
      shot->SetString("format", "png");
      b->GetHost()->ExecuteDevToolsMethod(5, "Page.captureScreenshot", shot);
    } else if (id == 5) {
      CefQuitMessageLoop();
    }
  };
  client->on_main_load_end = [&](CefRefPtr<CefBrowser> b, int) {
    reg = b->GetHost()->AddDevToolsMessageObserver(observer.get());
    evaluate(b, 1, "innerWidth");
  };
  Run(client, server_.Url("/hello.html"));
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_NE(answers[0].find("\"value\":800"), std::string::npos) << answers[0];
  EXPECT_NE(answers[1].find("\"value\":\"1200:kept\""), std::string::npos) << answers[1];
  EXPECT_NE(answers[2].find("\"value\":\"300x1\""), std::string::npos) << answers[2];
  // After the override is cleared, the page is back to the 1200 by 600 view.
  EXPECT_NE(answers[3].find("\"value\":\"1200x600\""), std::string::npos) << answers[3];
  // The PNG's header holds its width and height, big-endian, at bytes 16 and 20.
  CefRefPtr<CefValue> shot = CefParseJSON(answers[4], JSON_PARSER_RFC);
  ASSERT_TRUE(shot && shot->GetType() == VTYPE_DICTIONARY) << answers[4].substr(0, 200);
  const std::string png = Base64Decode(shot->GetDictionary()->GetString("data").ToString());
  ASSERT_GT(png.size(), 24u);
  // Reads four bytes as a big-endian unsigned number; for example, bytes 00 00 04 B0 give 1200.
  auto be32 = [&png](size_t at) {
    return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
           (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
  };
  EXPECT_EQ(be32(16), 1200u);
  EXPECT_EQ(be32(20), 600u);

  // Tagging on gives a tagged PDF; a refused page range gives no file and Chromium's
  // reason; a failed write says why and leaves a file that was there before (a device).
  TempDir out;
  // Creating a character device fails without the privilege to make devices, and then the
  // full-device case is skipped; when it exists, that case expects the write to fail with "No
  // space left on device".
  const bool device = mknod(out.File("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
  struct PrintCase {
    std::string name, path;
    bool tagged;
    std::string ranges;
    bool ok;
    std::string reason;
  };
  std::vector<PrintCase> printCases = {{"tagged", out.File("tagged.pdf"), true, "", true, ""},
                                       {"bad range", out.File("bad.pdf"), false, "5-9", false, "Page range"}};
  if (device) printCases.push_back({"full device", out.File("full"), false, "", false, "No space left on device"});
  for (const PrintCase& pc : printCases) {
    SCOPED_TRACE(pc.name);
    // ok starts as the opposite of the expected outcome, so a print that never reports finishing
    // fails the check.
    bool ok = !pc.ok;
    std::string reason;
    class Done : public CefPdfPrintCallback {
     public:
      Done(bool* ok, std::string* reason) : ok_(ok), reason_(reason) {}
      // reason keeps Chromium's full text, and only its start is compared.
      void OnPdfPrintError(const CefString& why) override { *reason_ = why.ToString(); }
      void OnPdfPrintFinished(const CefString&, bool ok) override {
        *ok_ = ok;
        CefQuitMessageLoop();
      }
      bool* ok_;
      std::string* reason_;
      IMPLEMENT_REFCOUNTING(Done);
    };
    CefPdfPrintSettings s;
    s.generate_tagged_pdf = pc.tagged;
    // "5-9" is expected to be refused with a reason starting "Page range".
    s.page_ranges = pc.ranges;
    client->browser->GetHost()->PrintToPDF(pc.path, s, new Done(&ok, &reason));
    CefRunMessageLoop();
    EXPECT_EQ(ok, pc.ok);
    EXPECT_EQ(reason.substr(0, pc.reason.size()), pc.reason);
    if (pc.ok) {
      EXPECT_EQ(ReadPdfInfo(pc.path).tagged, pc.tagged);
    }
  }
  // The refused range leaves no file behind.
  EXPECT_FALSE(FileExists(out.File("bad.pdf")));
  if (device) {
    struct stat st {};
    // The target is still a character device after the failed write, so the print did not replace
    // it with a regular file.
    EXPECT_TRUE(stat(out.File("full").c_str(), &st) == 0 && S_ISCHR(st.st_mode));
  }
  reg = nullptr;
  Close(client);
}

// Chromium draws the target one pixel square whatever the view: a view that grows past the
// window the target was made with resizes that window, and an embedder emulates another
// view, and Chromium goes on drawing one pixel of it. An animated page keeps the
// screencast's frames coming; each frame's metadata says how large Chromium drew it.
TEST_F(LayerTest, TargetStaysDrawnOnePixelWhenTheViewGrowsPastItsWindow) {
  class GrowingClient : public RecordingClient {
   public:
    // width and height are fields so that the test can grow the view past the window the browser
    // was created with.
    void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override { rect.Set(0, 0, width, height); }
    int width = 800, height = 600;
    IMPLEMENT_REFCOUNTING(GrowingClient);
  };
  CefRefPtr<GrowingClient> client = new GrowingClient();
  CefRefPtr<Observer> observer = new Observer();
  CefRefPtr<CefRegistration> reg;
  std::vector<std::string> before, after;  // frame sizes, "<width>x<height>"
  std::string grownView;
  bool grown = false;
  observer->on_event = [&](std::string method, std::string text) {
    if (method != "Page.screencastFrame") return;
    CefRefPtr<CefValue> v = CefParseJSON(text, JSON_PARSER_RFC);
    ASSERT_TRUE(v && v->GetType() == VTYPE_DICTIONARY);
    CefRefPtr<CefDictionaryValue> frame = v->GetDictionary();
    CefRefPtr<CefDictionaryValue> meta = frame->GetDictionary("metadata");
    ASSERT_TRUE(meta);
    // Metadata sizes may be integers or doubles; either one is truncated to an int for the
    // "<width>x<height>" strings.
    auto size = [&meta](const char* key) {
      return std::to_string(static_cast<int>(meta->GetType(key) == VTYPE_INT ? meta->GetInt(key)
                                                                               : meta->GetDouble(key)));
    };
    CefRefPtr<CefDictionaryValue> ack = CefDictionaryValue::Create();
    ack->SetInt("sessionId", frame->GetInt("sessionId"));
    CefRefPtr<CefBrowser> b = client->browser;
    // Each frame is acknowledged with its sessionId, which the screencast waits for before sending
    // more frames.
    b->GetHost()->ExecuteDevToolsMethod(0, "Page.screencastFrameAck", ack);
    // On the first frame only: record its size, then grow the view to 1024 by 3000, past the 800
    // by 600 it was created with, and emulate a 1024 by 2000 view.
    if (!grown && before.empty()) {
      before.push_back(size("deviceWidth") + "x" + size("deviceHeight"));
      client->width = 1024;
      client->height = 3000;
      b->GetHost()->WasResized();
      CefRefPtr<CefDictionaryValue> m = CefDictionaryValue::Create();
      m->SetInt("width", 1024);
      m->SetInt("height", 2000);
      m->SetInt("deviceScaleFactor", 1);
      m->SetBool("mobile", false);
      b->GetHost()->ExecuteDevToolsMethod(0, "Emulation.setDeviceMetricsOverride", m);
      // Answered once the page has the new view: the frames after it are drawn since.
      CefRefPtr<CefDictionaryValue> p = CefDictionaryValue::Create();
      p->SetString("expression", "innerWidth + 'x' + innerHeight");
      p->SetBool("returnByValue", true);
      // Frames that arrive between the first one and this answer count as neither before nor
      // after, and are skipped.
      b->GetHost()->ExecuteDevToolsMethod(3, "Runtime.evaluate", p);
    } else if (grown) {
      after.push_back(size("deviceWidth") + "x" + size("deviceHeight"));
      // Three frames after the grown view; only the last is required to be one pixel.
      if (after.size() == 3) CefQuitMessageLoop();
    }
  };
  observer->on_result = [&](int id, bool, std::string text) {
    // grown is set only by id 3's answer.
    if (id != 3) return;
    grownView = text;
    grown = true;
  };
  client->on_main_load_end = [&](CefRefPtr<CefBrowser> b, int) {
    reg = b->GetHost()->AddDevToolsMessageObserver(observer.get());
    // The layer's own Page events reach the observer once the embedder enables the domain.
    b->GetHost()->ExecuteDevToolsMethod(1, "Page.enable", nullptr);
    CefRefPtr<CefDictionaryValue> cast = CefDictionaryValue::Create();
    cast->SetString("format", "png");
    // PNG frames; the page's endless animation keeps them coming.
    b->GetHost()->ExecuteDevToolsMethod(2, "Page.startScreencast", cast);
  };
  Run(client, server_.Url(HtmlPage("<style>@keyframes shade { from { background: #fff } to { background: #36c } }"
                                   "html { animation: shade 0.2s infinite alternate }</style><p>moving</p>")));
  EXPECT_NE(grownView.find("\"value\":\"1024x2000\""), std::string::npos) << grownView;
  EXPECT_EQ(before, std::vector<std::string>{"1x1"});
  // The last of them: one drawn in the instant between the window's resizing and the
  // layer's answer to it may still be on its way.
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after.back(), "1x1") << after[0] << " " << after[1] << " " << after[2];
  reg = nullptr;
  Close(client);
}

// What a page logs reaches the display handler or is counted, never held without bound:
// a console message too large to read is skipped by the reader, and while the UI thread
// is busy only a bounded backlog waits for it. Every message is either delivered, once
// and in order, or counted as dropped.
TEST_F(LayerTest, ConsoleMessagesBeyondTheLayersBoundsAreCountedNotKept) {
  class ConsoleClient : public RecordingClient {
   public:
    std::vector<std::string> messages;
    int dropped = 0;
    std::function<void()> on_first;
    bool OnConsoleMessage(CefRefPtr<CefBrowser>, cef_log_severity_t, const CefString& message, const CefString&,
                          int) override {
      // Check records UI-thread violations for these overrides too.
      Check();
      messages.push_back(message.ToString());
      if (messages.size() == 1 && on_first) on_first();
      return false;
    }
    void OnConsoleMessagesDropped(CefRefPtr<CefBrowser>, int count) override {
      Check();
      // One call may count several messages, so the counts are added up.
      dropped += count;
    }
    IMPLEMENT_REFCOUNTING(ConsoleClient);
  };

  // A message of 5 MiB is not read; one of 3 MiB is delivered whole.
  {
    CefRefPtr<ConsoleClient> client = new ConsoleClient();
    client->on_idle = [] { CefQuitMessageLoop(); };
    // 5 << 20 is 5,242,880 bytes, which is skipped and counted as one dropped; 3 << 20 is
    // 3,145,728 bytes, which is delivered whole; so three of the four messages arrive.
    Run(client, server_.Url(HtmlPage("<script>console.log('before'); console.log('a'.repeat(5 << 20));"
                                     "console.log('b'.repeat(3 << 20)); console.log('after');</script>")));
    ASSERT_EQ(client->messages.size(), 3u);
    EXPECT_EQ(client->messages[0], "before");
    EXPECT_EQ(client->messages[1], std::string(3 << 20, 'b'));
    EXPECT_EQ(client->messages[2], "after");
    EXPECT_EQ(client->dropped, 1);
    EXPECT_FALSE(client->ui_thread_violation);
    Close(client);
  }

  // 2000 messages of 10 KB while the UI thread is held, from a task after the first
  // delivery until the page has logged them all: what waits for it stays within the
  // backlog's bound.
  {
    CefRefPtr<ConsoleClient> client = new ConsoleClient();
    // The total size of the messages delivered by the one task that runs after the hold.
    size_t heldBytes = 0;
    bool measured = false, idle = false;
    std::function<void()> hold = [&] {
      // Everything delivered so far had been taken before the hold.
      const size_t before = client->messages.size();
      // Blocks the UI thread inside this task, polling the server's request log for flood-done.
      ASSERT_TRUE(WaitUntil([&] { return server_.RequestLog().find("flood-done") != std::string::npos; },
                            kEventuallyMs));
      // What is delivered between this task and the next one waited while the thread was
      // held: one delivery at most, queued during the hold.
      CefPostTask(TID_UI, base::BindOnce(
                              [](ConsoleClient* c, size_t from, size_t* bytes, bool* done, bool* idle) {
                                // Sums from before, the count taken when the hold began, to
                                // whatever has arrived since.
                                for (size_t i = from; i < c->messages.size(); ++i) *bytes += c->messages[i].size();
                                *done = true;
                                // The run ends only after both the measurement and idle have
                                // happened, whichever comes last.
                                if (*idle) CefQuitMessageLoop();
                              },
                              client.get(), before, &heldBytes, &measured, &idle));
    };
    // A task, not the first message's own callback: the rest of that delivery was taken
    // from the backlog before the hold and does not count.
    client->on_first = [&] {
      CefPostTask(TID_UI, base::BindOnce([](std::function<void()>* h) { (*h)(); }, &hold));
    };
    client->on_idle = [&] {
      idle = true;
      if (measured) CefQuitMessageLoop();
    };
    Run(client, server_.Url("/console/flood.html?n=2000&size=10000"));
    EXPECT_TRUE(measured);
    // 4u << 20 is 4,194,304 bytes, while the 2000 messages of 10,000 bytes total 20,000,000.
    EXPECT_LE(heldBytes, 4u << 20);
    // 2001 is the 2000 flood messages plus "flood done".
    EXPECT_EQ(client->messages.size() + client->dropped, 2001u) << "each message delivered or counted";
    int last = -1;
    for (const std::string& m : client->messages) {
      if (m == "flood done") continue;
      // Each message begins with its index, which atoi reads; each must be larger than the one
      // delivered before it.
      const int index = std::atoi(m.c_str());
      EXPECT_GT(index, last) << "in order, once";
      last = index;
    }
    EXPECT_FALSE(client->ui_thread_violation);
    Close(client);
  }
}

TEST_F(LayerTest, ReleasedRegistrationHearsNothing) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  CefRefPtr<Observer> observer = new Observer();
  int calls = 0;
  observer->on_result = [&](int, bool, std::string) { ++calls; };
  client->on_main_load_end = [&](CefRefPtr<CefBrowser> b, int) {
    CefRefPtr<CefRegistration> reg = b->GetHost()->AddDevToolsMessageObserver(observer.get());
    b->GetHost()->ExecuteDevToolsMethod(100, "Runtime.evaluate", nullptr);
    // The registration is released before this task returns, and the loop then runs for 500 ms
    // more, so a late answer would still have been counted.
    reg = nullptr;
    CefPostDelayedTask(TID_UI, base::BindOnce([] { CefQuitMessageLoop(); }), 500);
  };
  Run(client, server_.Url("/hello.html"));
  EXPECT_EQ(calls, 0);
  Close(client);
}

TEST_F(LayerTest, ChromiumKilledEndsTheBrowserThroughTermination) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  client->on_main_load_end = [&](CefRefPtr<CefBrowser>, int) {
    // The whole Chromium goes away under the browser.
    CommandResult r = RunCommand({"pkill", "-KILL", "-f", profile_.path()});
    (void)r;
  };
  client->on_terminated = [] { CefQuitMessageLoop(); };
  Run(client, server_.Url("/hello.html"));
  // Exactly one termination is reported, and closing afterwards still ends in OnBeforeClose.
  EXPECT_EQ(client->Only({"Terminated"}).size(), 1u);
  Close(client);
  EXPECT_TRUE(client->closed);
}

TEST_F(LayerTest, RendererCrashIsReported) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  client->on_main_load_end = [&](CefRefPtr<CefBrowser> b, int) {
    // The guard keeps a later main-frame load end from crashing the page a second time.
    if (client->Only({"Terminated"}).empty()) b->GetHost()->ExecuteDevToolsMethod(0, "Page.crash", nullptr);
  };
  client->on_terminated = [] { CefQuitMessageLoop(); };
  Run(client, server_.Url("/hello.html"));
  EXPECT_EQ(client->Only({"Terminated"}).size(), 1u);
  Close(client);
}

TEST(LayerStartup, StartupScriptRunsBeforePageScriptsInEveryFrame) {
  TempDir profile;
  FixtureServer server;
  // The script stores each frame's document path as its context is created.
  CefRefPtr<TestApp> app = new TestApp(profile.path(), "window.__early = 'early:' + location.pathname;");
  CefSettings settings;
  // This test initialises and shuts down CEF itself, since it needs the startup script.
  ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, app.get(), nullptr));
  CefRefPtr<RecordingClient> client = new RecordingClient();
  CefRefPtr<Observer> observer = new Observer();
  std::string answer;
  CefRefPtr<CefRegistration> reg;
  observer->on_result = [&](int, bool, std::string text) {
    answer = text;
    CefQuitMessageLoop();
  };
  client->on_main_load_end = [&](CefRefPtr<CefBrowser> b, int) {
    reg = b->GetHost()->AddDevToolsMessageObserver(observer.get());
    CefRefPtr<CefDictionaryValue> p = CefDictionaryValue::Create();
    p->SetString("expression", "document.title + '|' + document.querySelector('iframe').contentDocument.title");
    p->SetBool("returnByValue", true);
    b->GetHost()->ExecuteDevToolsMethod(7, "Runtime.evaluate", p);
  };
  CefWindowInfo wi;
  CefBrowserSettings bs;
  CefBrowserHost::CreateBrowser(wi, client.get(), server.Url("/frames/early.html"), bs, nullptr, nullptr);
  // Bounds the run: the observer quits the loop on the answer, and this task quits it after
  // kEventuallyMs otherwise.
  CefPostDelayedTask(TID_UI, base::BindOnce([] { CefQuitMessageLoop(); }), kEventuallyMs);
  CefRunMessageLoop();
  // The pages copy window.__early into their titles from their first inline script.
  EXPECT_NE(answer.find("early:/frames/early.html|early:/frames/early_inner.html"), std::string::npos) << answer;
  reg = nullptr;
  // The test's references to the browser are dropped before CefShutdown.
  client->browser = nullptr;
  CefShutdown();
  EXPECT_TRUE(WaitUntil([&] { return CountProcessesWithArg(profile.path()) == 0; }, kEventuallyMs));
}

// Speculation rules make Chromium load pages in its browser process, where no request
// handler sees them: the loopback server gets the prefetches, and the page's navigation
// to one is served from it without OnBeforeBrowse, which would have refused it. The
// engine's application object turns them off: nothing is fetched ahead, and the
// navigation is asked for.
TEST(LayerStartup, SpeculativeLoadsPassTheHandlersUnlessTheEngineTurnsThemOff) {
  FixtureServer server;
  const std::string target = server.Url("/requests/prefetched.html");
  TempDir pages;
  WriteFile(pages.File("speculating.html"), SpeculationPage(target));
  // The test runs twice, first with TestApp's switches, then with PdfApp, the engine's application
  // object.
  for (bool engine : {false, true}) {
    SCOPED_TRACE(engine ? "the engine's switches" : "the test's switches");
    server.ClearLog();
    TempDir profile;
    CefRefPtr<CefApp> app;
    if (engine) {
      CefRefPtr<PdfApp> pdf = new PdfApp();
      pdf->userDataDir = profile.path();
      app = pdf.get();
    } else {
      app = new TestApp(profile.path());
    }
    CefSettings settings;
    ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, app.get(), nullptr));
    CefRefPtr<RecordingClient> client = new RecordingClient();
    // OnBeforeBrowse refuses every navigation under /requests/, so a page there that loads was
    // never passed through it.
    client->cancel_url_part = "/requests/";
    // The page leaves for the prefetched page once it has been fetched (at once when
    // nothing will be), and the run ends when it got there or was refused.
    std::function<void()> leave = [&] {
      // With the test's switches, waits in 50 ms steps until the prefetch has reached the server
      // before navigating; with the engine's, navigates at once.
      if (!engine && RequestsTo(server, "/requests/prefetched.html?prefetch").empty()) {
        CefPostDelayedTask(TID_UI, base::BindOnce([](std::function<void()>* f) { (*f)(); }, &leave), 50);
        return;
      }
      client->browser->GetMainFrame()->ExecuteJavaScript("location.href = '" + target + "?prefetch';", "", 0);
    };
    client->on_main_load_end = [&](CefRefPtr<CefBrowser>, int) {
      // events.back() is the LoadEnd just recorded for this load: a /requests/ page ends the run,
      // and the starting page triggers the navigation.
      if (client->events.back().find("/requests/") != std::string::npos)
        CefQuitMessageLoop();
      else
        leave();
    };
    // A refused navigation ends in a load error, which also ends the run.
    client->on_load_error = [] { CefQuitMessageLoop(); };
    CefWindowInfo wi;
    CefBrowserSettings bs;
    CefBrowserHost::CreateBrowser(wi, client.get(), "file://" + pages.File("speculating.html"), bs, nullptr, nullptr);
    CefPostDelayedTask(TID_UI, base::BindOnce([] { CefQuitMessageLoop(); }), kEventuallyMs);
    CefRunMessageLoop();

    const std::vector<std::string> seen =
        client->Only({"BeforeBrowse main /requests/", "LoadEnd main /requests/", "LoadError main"});
    if (!engine) {
      // Loaded with status 200 and no BeforeBrowse: the navigation was served from the prefetch.
      EXPECT_EQ(seen, (std::vector<std::string>{"LoadEnd main /requests/prefetched.html 200"}));
      EXPECT_TRUE(WaitUntil([&] { return RequestsTo(server, "/requests/").size() == 3; }, kEventuallyMs))
          << server.RequestLog();
      // Every request under /requests/ carries a Sec-Purpose header starting with prefetch.
      for (const nlohmann::json& r : RequestsTo(server, "/requests/"))
        EXPECT_EQ(Header(r, "Sec-Purpose").rfind("prefetch", 0), 0u) << r.dump();
    } else {
      EXPECT_EQ(seen,
                (std::vector<std::string>{"BeforeBrowse main /requests/prefetched.html", "LoadError main -3 ERR_ABORTED"}));
      EXPECT_TRUE(RequestsTo(server, "/requests/").empty()) << server.RequestLog();
    }
    client->browser = nullptr;
    CefShutdown();
    EXPECT_TRUE(WaitUntil([&] { return CountProcessesWithArg(profile.path()) == 0; }, kEventuallyMs));
  }
}

TEST(LayerStartup, BadBinariesFailInitialisation) {
  TempDir dir;
  const std::string exits = dir.File("exits.sh");
  WriteFile(exits, "#!/bin/sh\nexit 3\n");
  const std::string silent = dir.File("silent.sh");
  WriteFile(silent, "#!/bin/sh\nexec sleep 30\n");
  const std::string noise = dir.File("noise.sh");
  // Writes a line that is not JSON and an unrequested id to descriptor 4, each NUL-terminated,
  // then hangs.
  WriteFile(noise, "#!/bin/sh\nprintf 'not json\\000{\"id\":999}\\000' >&4\nexec sleep 30\n");
  RunCommand({"chmod", "+x", exits, silent, noise});
  for (const std::string& bin : {dir.File("missing"), exits, silent, noise}) {
    SCOPED_TRACE(bin);
    // Each fake takes the place of the Chromium binary through the environment, with a 1.5 s start
    // timeout.
    setenv("VANTORIX_CHROMIUM", bin.c_str(), 1);
    setenv("VANTORIX_CHROMIUM_START_TIMEOUT_MS", "1500", 1);
    auto start = std::chrono::steady_clock::now();
    CefSettings settings;
    EXPECT_FALSE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
    // Bounded by the start timeout, not by the 30 s the fakes would stay.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // No fake is left running after the failed initialisation.
    EXPECT_EQ(CountProcessesWithArg(bin), 0);
  }
  unsetenv("VANTORIX_CHROMIUM");
  unsetenv("VANTORIX_CHROMIUM_START_TIMEOUT_MS");
}

TEST(LayerStartup, ChromiumDiesWithAKilledParent) {
  TempDir profile;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  // The child initialises CEF, reports the outcome over the pipe, then pauses, so only the kill
  // ends it.
  if (child == 0) {
    CefRefPtr<TestApp> app = new TestApp(profile.path());
    CefSettings settings;
    bool ok = CefInitialize(CefMainArgs(), settings, app.get(), nullptr);
    char c = ok ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(2);
    pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_GT(CountProcessesWithArg(profile.path()), 0);
  // SIGKILL gives the child no chance to shut CEF down; its Chromium processes must end on their
  // own.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(WaitUntil([&] { return CountProcessesWithArg(profile.path()) == 0; }, kEventuallyMs))
      << CountProcessesWithArg(profile.path()) << " Chromium processes outlived their parent";
}

}  // namespace
