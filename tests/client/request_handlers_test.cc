// Which handler each request gets, what the handlers do to a request, and the
// answers to authentication, certificate and console callbacks, with stand-in
// frames and requests where no page is needed.
#include <gtest/gtest.h>

#include <cstring>

#include "client/pdf_client.h"
#include "client/request_handlers.h"
#include "common/logging.h"
#include "include/cef_parser.h"
#include "tests/support/process.h"

using vtrx_test::ReadFile;
using vtrx_test::TempDir;

namespace {

class FakeFrame : public CefFrame {
 public:
  explicit FakeFrame(bool main) : main_(main) {}
  bool IsValid() override { return true; }
  bool IsMain() override { return main_; }
  CefString GetName() override { return ""; }
  CefString GetIdentifier() override { return main_ ? "main" : "sub"; }
  CefString GetURL() override { return ""; }
  CefRefPtr<CefFrame> GetParent() override { return nullptr; }
  CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
  void LoadURL(const CefString&) override {}
  void ExecuteJavaScript(const CefString&, const CefString&, int) override {}

 private:
  bool main_;
  IMPLEMENT_REFCOUNTING(FakeFrame);
};

class FakeRequest : public CefRequest {
 public:
  FakeRequest(std::string url, cef_resource_type_t type, HeaderMap headers = {})
      : url_(std::move(url)), type_(type), headers_(std::move(headers)) {}
  bool IsReadOnly() override { return read_only; }
  CefString GetURL() override { return url_; }
  void SetURL(const CefString& u) override { url_ = u.ToString(); }
  CefString GetMethod() override { return "GET"; }
  void SetMethod(const CefString&) override {}
  CefString GetReferrerURL() override { return ""; }
  void GetHeaderMap(HeaderMap& m) override { m = headers_; }
  void SetHeaderMap(const HeaderMap& m) override { headers_ = m; }
  CefString GetHeaderByName(const CefString& name) override {
    auto it = headers_.find(name);
    return it == headers_.end() ? CefString() : it->second;
  }
  void SetHeaderByName(const CefString& name, const CefString& value, bool overwrite) override {
    if (headers_.count(name) && !overwrite) return;
    headers_.erase(name);
    headers_.emplace(name, value);
  }
  int GetFlags() override { return flags; }
  void SetFlags(int f) override { flags = f; }
  cef_resource_type_t GetResourceType() override { return type_; }
  cef_transition_type_t GetTransitionType() override { return TT_EXPLICIT; }
  uint64_t GetIdentifier() override { return 1; }

  // The headers as "Name: value" lines in map order.
  std::string Headers() const {
    std::string out;
    for (const auto& [k, v] : headers_) out += k.ToString() + ": " + v.ToString() + "\n";
    return out;
  }
  bool read_only = false;
  int flags = UR_FLAG_NONE;

 private:
  std::string url_;
  cef_resource_type_t type_;
  HeaderMap headers_;
  IMPLEMENT_REFCOUNTING(FakeRequest);
};

class FakeAuthCallback : public CefAuthCallback {
 public:
  void Continue(const CefString& u, const CefString& p) override { given.push_back(u.ToString() + ":" + p.ToString()); }
  void Cancel() override { ++cancelled; }
  std::vector<std::string> given;
  int cancelled = 0;
  IMPLEMENT_REFCOUNTING(FakeAuthCallback);
};

class FakeCallback : public CefCallback {
 public:
  void Continue() override { ++continued; }
  void Cancel() override { ++cancelled; }
  int continued = 0;
  int cancelled = 0;
  IMPLEMENT_REFCOUNTING(FakeCallback);
};

// A client logging into a file of its own, so that tests can read its lines.
class RequestsTest : public ::testing::Test {
 protected:
  RequestsTest() : client_(new PdfClient(dir_.File("out.pdf"))) {
    client_->logContext = std::make_shared<LogContext>(LogContext{dir_.File("log.txt"), MonotonicNs()});
    client_->navigationUrl = "https://site.example/page";
    client_->url = client_->navigationUrl;
  }
  std::string Log() const { return ReadFile(dir_.File("log.txt")); }

  // What the client decides for a request: "none", "block", "serve", "main-nav",
  // "same-origin" or "bypass".
  std::string Decide(const std::string& url, bool mainFrame, bool navigation,
                     CefRefPtr<CefResourceRequestHandler>* handler = nullptr) {
    CefRefPtr<FakeFrame> frame = new FakeFrame(mainFrame);
    CefRefPtr<FakeRequest> request =
        new FakeRequest(url, navigation ? (mainFrame ? RT_MAIN_FRAME : RT_SUB_FRAME) : RT_IMAGE);
    bool disable = false;
    CefRefPtr<CefResourceRequestHandler> h =
        client_->GetResourceRequestHandler(nullptr, frame.get(), request.get(), navigation, false, "", disable);
    if (handler) *handler = h;
    if (!h) return "none";
    if (h.get() == client_->blockHandler.get()) return "block";
    if (h.get() == client_->mainNavHeadersHandler.get()) return "main-nav";
    if (h.get() == client_->sameOriginHeadersHandler.get()) return "same-origin";
    if (h.get() == client_->cacheBypassHandler.get()) return "bypass";
    if (dynamic_cast<PdfServeHtmlStringRequestHandler*>(h.get())) return "serve";
    return "other";
  }

  // The headers a request ends up with after the handler for it ran.
  std::string HeadersAfter(const std::string& url, bool mainFrame, bool navigation,
                           CefRequest::HeaderMap initial = {{"User-Agent", "Chrome"}}) {
    CefRefPtr<CefResourceRequestHandler> h;
    Decide(url, mainFrame, navigation, &h);
    CefRefPtr<FakeRequest> request = new FakeRequest(url, RT_IMAGE, initial);
    if (h) {
      EXPECT_EQ(h->OnBeforeResourceLoad(nullptr, nullptr, request.get(), nullptr), RV_CONTINUE);
    }
    return request->Headers();
  }

  TempDir dir_;
  CefRefPtr<PdfClient> client_;
};

TEST_F(RequestsTest, LocalFilesAndLoopbackAreBlockedWhenDisabled) {
  EXPECT_EQ(Decide("file:///etc/passwd", false, false), "none") << "allowed by default";
  EXPECT_EQ(Decide("http://127.0.0.1/", false, false), "none") << "allowed by default";
  client_->localFilesEnabled = false;
  client_->localhostEnabled = false;
  struct Case {
    const char* url;
    bool mainFrame, navigation;
    const char* want;
  } cases[] = {
      {"file:///etc/passwd", false, false, "block"},
      {"FILE:///etc/passwd", false, true, "block"},
      {"file://", true, true, "block"},  // exactly the seven bytes of the scheme
      {"file:/", true, true, "none"},
      {"http://127.0.0.1:8080/secret", false, false, "block"},
      {"http://app.localhost/", false, true, "block"},
      {"http://0.0.0.0/", true, true, "block"},
      {"http://[::ffff:7f00:1]/", false, false, "block"},
      {"https://site.example/ok.png", false, false, "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(Decide(c.url, c.mainFrame, c.navigation), c.want) << c.url;

  // An HTML string's own temporary file stays loadable, however Chromium spells its
  // URL; no other file, and not the same file with a query.
  client_->htmlString = "<p>x</p>";
  client_->navigationUrl = "file:///tmp/a%20b%23c/index.html";
  EXPECT_EQ(Decide("file:///tmp/a%20b%23c/index.html", true, true), "none");
  EXPECT_EQ(Decide("file:///tmp/x/../a b%23c/./index.html", true, true), "none");
  EXPECT_EQ(Decide("file:///tmp/a%20b%23c/index.html?x", false, false), "block");
  EXPECT_EQ(Decide("file:///tmp/a%20b%23c/other.html", false, true), "block");
  EXPECT_EQ(Decide("file:///tmp/a%20b", true, true), "block");
}

TEST_F(RequestsTest, BlockHandlerCancelsAndMasksThePasswordInItsLine) {
  CefRefPtr<FakeRequest> request = new FakeRequest("http://user:hunter2@127.0.0.1/x", RT_IMAGE);
  EXPECT_EQ(client_->GetBlockRequestHandler()->OnBeforeResourceLoad(nullptr, nullptr, request.get(), nullptr),
            RV_CANCEL);
  EXPECT_NE(Log().find("Blocked request: http://user:***@127.0.0.1/x"), std::string::npos) << Log();
  EXPECT_EQ(Log().find("hunter2"), std::string::npos);
}

TEST_F(RequestsTest, HtmlStringIsServedOnceAtItsBaseUrl) {
  client_->htmlString = "<p>served</p>";
  client_->serveHtmlAtBaseUrl = true;
  client_->navigationUrl = "https://site.example:443/base";
  EXPECT_EQ(Decide("https://site.example/base", false, true), "none") << "a sub-frame is not the page";
  EXPECT_EQ(Decide("https://site.example/other", true, true), "none");
  CefRefPtr<CefResourceRequestHandler> h;
  EXPECT_EQ(Decide("https://SITE.example/base", true, true, &h), "serve") << "compared in canonical form";
  EXPECT_EQ(Decide("https://site.example/base", true, true), "none") << "a reload goes to the network";

  CefRefPtr<CefResourceHandler> rh = h->GetResourceHandler(nullptr, nullptr, nullptr);
  ASSERT_TRUE(rh);
  bool handle = false;
  EXPECT_TRUE(rh->Open(nullptr, handle, nullptr));
  EXPECT_TRUE(handle);
  CefRefPtr<CefResponse> response = CefResponse::Create();
  int64_t length = 0;
  CefString redirect;
  rh->GetResponseHeaders(response, length, redirect);
  EXPECT_EQ(response->GetStatus(), 200);
  EXPECT_EQ(response->GetMimeType().ToString(), "text/html");
  EXPECT_EQ(response->GetCharset().ToString(), "utf-8");
  EXPECT_EQ(length, 13);
  EXPECT_TRUE(redirect.empty());
  EXPECT_NE(Log().find("HTML string served as the response for the base url: https://SITE.example/base"),
            std::string::npos);
}

TEST(HtmlStringResourceHandler, ReadsInBufferSizedPiecesThenEnds) {
  std::string html(10000, 'a');
  html[9999] = 'z';
  CefRefPtr<HtmlStringResourceHandler> h = new HtmlStringResourceHandler(html);
  std::string got;
  char buf[4096];
  int calls = 0, n = -1;
  while (h->Read(buf, sizeof buf, n, nullptr)) {
    got.append(buf, static_cast<size_t>(n));
    ++calls;
  }
  EXPECT_EQ(n, 0);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(got, html);
  CefRefPtr<HtmlStringResourceHandler> empty = new HtmlStringResourceHandler("");
  n = -1;
  EXPECT_FALSE(empty->Read(buf, sizeof buf, n, nullptr));
  EXPECT_EQ(n, 0);
}

TEST_F(RequestsTest, InjectorsCarryHeadersCredentialsAndCookiesToTheTargetOriginOnly) {
  client_->username = "user";
  client_->password = "pa:ss";
  // Custom headers named like the credentials and cookies, in any case, lose to them.
  client_->httpRequestHeaders = {{"X-One", "1"},          {"X-Two", "2"},           {"Cookie", "custom"},
                                 {"cookie", "custom"},    {"Authorization", "custom"}, {"authorization", "custom"}};
  client_->httpRequestCookies = {{"b", "2"}, {"a", "caf\xC3\xA9"}};
  const std::string auth = "Authorization: Basic " + CefBase64Encode("user:pa:ss", 10).ToString() + "\n";
  const std::string cookie = "Cookie: a=caf%C3%A9; b=2\n";

  EXPECT_EQ(HeadersAfter("https://site.example/page", true, true),
            auth + cookie + "User-Agent: Chrome\nX-One: 1\nX-Two: 2\n");
  EXPECT_NE(Log().find("Header injector (main-nav) created with 6 custom header(s) + auth + cookies."),
            std::string::npos)
      << Log();
  // Same-origin sub-resources: credentials and cookies only; the custom "Authorization" loses.
  EXPECT_EQ(HeadersAfter("https://site.example/img.png", false, false), auth + cookie + "User-Agent: Chrome\n");
  EXPECT_NE(Log().find("Header injector (same-origin) created + auth + cookies."), std::string::npos);
  // Another origin, another port, another scheme: nothing.
  for (const char* other : {"https://cdn.example/x.js", "https://site.example:8443/x", "http://site.example/x"}) {
    EXPECT_EQ(Decide(other, false, false), "none") << other;
    EXPECT_EQ(Decide(other, true, true), "none") << other;
  }

  // Persistent headers travel with every same-origin request.
  client_->persistentHttpRequestHeaders = true;
  client_->sameOriginHeadersHandler = nullptr;
  EXPECT_EQ(HeadersAfter("https://site.example/img.png", false, false),
            auth + cookie + "User-Agent: Chrome\nX-One: 1\nX-Two: 2\n");
}

TEST_F(RequestsTest, ConfiguredHeadersReplaceTheRequestsOwnWhateverTheirCase) {
  client_->httpRequestHeaders = {{"user-agent", "Configured"}, {"ACCEPT", "text/x"}};
  client_->persistentHttpRequestHeaders = true;
  EXPECT_EQ(HeadersAfter("https://site.example/a", false, false,
                         {{"User-Agent", "Chrome"}, {"Accept", "*/*"}, {"accept", "dup"}, {"Referer", "r"}}),
            "ACCEPT: text/x\nReferer: r\nuser-agent: Configured\n");

  // A read-only request keeps its headers; the line says why.
  CefRefPtr<FakeRequest> ro = new FakeRequest("https://site.example/b", RT_IMAGE, {{"User-Agent", "Chrome"}});
  ro->read_only = true;
  EXPECT_EQ(client_->sameOriginHeadersHandler->OnBeforeResourceLoad(nullptr, nullptr, ro.get(), nullptr),
            RV_CONTINUE);
  EXPECT_EQ(ro->Headers(), "User-Agent: Chrome\n");
  EXPECT_NE(Log().find("ERROR: [PdfHeaders] Request is read-only, cannot inject headers for: https://site.example/b"),
            std::string::npos);
}

TEST_F(RequestsTest, OnlyAPasswordTogetherWithAUserNameMakesCredentials) {
  client_->username = "user";
  EXPECT_EQ(Decide("https://site.example/page", true, true), "none");
  client_->username = "";
  client_->password = "secret";
  EXPECT_EQ(Decide("https://site.example/page", true, true), "none");
}

// A target without an origin of its own (a local file, an HTML string in a temporary
// file) does not make every host on the web a first party for the credentials.
TEST_F(RequestsTest, AnOriginlessTargetSendsCredentialsOnlyToItsBaseUrl) {
  client_->navigationUrl = "file:///tmp/cache/index.html";
  client_->url = "";
  client_->username = "user";
  client_->password = "secret";
  client_->httpRequestCookies = {{"a", "1"}};
  EXPECT_EQ(Decide("https://tracker.example/pixel.gif", false, false), "none");
  EXPECT_EQ(Decide("file:///tmp/cache/index.html", true, true), "none");
  client_->baseUrl = "https://site.example/docs/";
  EXPECT_EQ(Decide("https://site.example/docs/a.css", false, false), "same-origin");
  EXPECT_EQ(Decide("https://tracker.example/pixel.gif", false, false), "none");
}

TEST_F(RequestsTest, FirstPartyRequestsBypassTheCacheInTheHostOnly) {
  const bool wasHost = g_host_mode.load();
  client_->httpCache = HttpCacheMode::kThirdParty;
  client_->baseUrl = "https://docs.base.example/";
  EXPECT_EQ(Decide("https://static.site.example/a.css", false, false), "none") << "the program always clears";
  g_host_mode = true;
  EXPECT_EQ(Decide("https://static.site.example/a.css", false, false), "bypass") << "same site as the target";
  EXPECT_EQ(Decide("https://cdn.base.example/a.css", false, false), "bypass") << "same site as the base URL";
  EXPECT_EQ(Decide("https://elsewhere.example/a.css", false, false), "none");
  EXPECT_EQ(Decide("https://elsewhere.example/", true, true), "bypass") << "any main-frame navigation";
  client_->AddFirstPartySite("https://www.redirected.example/");
  EXPECT_EQ(Decide("https://img.redirected.example/a.png", false, false), "bypass");

  CefRefPtr<FakeRequest> frame = new FakeRequest("https://site.example/f", RT_SUB_FRAME, {{"cache-control", "x"}});
  CefRefPtr<FakeRequest> image = new FakeRequest("https://site.example/i", RT_IMAGE);
  EXPECT_EQ(client_->cacheBypassHandler->OnBeforeResourceLoad(nullptr, nullptr, frame.get(), nullptr), RV_CONTINUE);
  EXPECT_EQ(client_->cacheBypassHandler->OnBeforeResourceLoad(nullptr, nullptr, image.get(), nullptr), RV_CONTINUE);
  EXPECT_NE(frame->Headers().find("Cache-Control: no-cache"), std::string::npos);
  EXPECT_EQ(frame->flags, UR_FLAG_NONE);
  EXPECT_EQ(image->Headers(), "");
  EXPECT_EQ(image->flags, UR_FLAG_DISABLE_CACHE);

  client_->httpRequestCookies["a"] = "1";  // identifies the user: cache cleared, nothing bypassed
  EXPECT_EQ(Decide("https://elsewhere.example/", true, true), "none");
  g_host_mode = wasHost;
}

TEST_F(RequestsTest, PageCredentialsAnswerTheConversionsOwnOriginsAFewTimes) {
  client_->username = "user";
  client_->password = "secret";
  client_->baseUrl = "https://base.example:8443/";
  client_->loginPage = "https://login.example/form";
  auto ask = [&](const std::string& origin, bool proxy = false) {
    CefRefPtr<FakeAuthCallback> cb = new FakeAuthCallback();
    const bool answered =
        client_->GetAuthCredentials(nullptr, origin, proxy, proxy ? "proxy.example" : "", 3128, "realm", "basic",
                                    cb.get());
    EXPECT_EQ(answered, !cb->given.empty()) << origin;
    return cb->given.empty() ? std::string("declined") : cb->given[0];
  };
  for (const char* own : {"https://site.example", "https://base.example:8443", "https://login.example"})
    EXPECT_EQ(ask(own), "user:secret") << own;
  for (const char* third : {"https://evil.example", "http://site.example", "https://base.example"})
    EXPECT_EQ(ask(third), "declined") << third;
  EXPECT_NE(Log().find("Not providing page credentials to a third-party origin: https://evil.example"),
            std::string::npos);

  // A server that keeps refusing them gets them three times in all, then no more.
  EXPECT_EQ(ask("https://site.example"), "user:secret");
  EXPECT_EQ(ask("https://site.example"), "user:secret");
  EXPECT_EQ(ask("https://site.example"), "declined");
  EXPECT_NE(Log().find("Page credentials refused 3 times by https://site.example"), std::string::npos);
  EXPECT_EQ(ask("https://login.example"), "user:secret") << "counted per origin";

  // The proxy gets the proxy credentials only, and none when there are none.
  EXPECT_EQ(ask("http://proxy.example:3128", true), "declined");
  client_->proxyUsername = "pu";
  client_->proxyPassword = "proxy-pw";
  EXPECT_EQ(ask("http://proxy.example:3128", true), "pu:proxy-pw");
  EXPECT_NE(Log().find("Providing proxy credentials for: proxy.example"), std::string::npos);
  EXPECT_EQ(Log().find("secret"), std::string::npos) << "no password in any line";
  EXPECT_EQ(Log().find("proxy-pw"), std::string::npos);

  client_->password = "";
  EXPECT_EQ(ask("https://login.example"), "declined") << "a user name alone is never given";
}

// Chromium keeps the Basic header on its own answer to a Digest or NTLM challenge:
// the first such challenge from the target's origin is declined and the Basic
// credentials stop going out; later challenges are answered.
TEST_F(RequestsTest, AnotherSchemeThanBasicStopsThePreemptiveCredentials) {
  client_->username = "user";
  client_->password = "secret";
  client_->loginPage = "https://login.example/form";
  auto ask = [&](const std::string& origin, const char* scheme) {
    CefRefPtr<FakeAuthCallback> cb = new FakeAuthCallback();
    return client_->GetAuthCredentials(nullptr, origin, false, "", 443, "realm", scheme, cb.get()) ? "given"
                                                                                                    : "declined";
  };
  const std::string basic = "Authorization: Basic " + CefBase64Encode("user:secret", 11).ToString() + "\n";
  EXPECT_EQ(HeadersAfter("https://site.example/page", true, true, {}), basic);
  EXPECT_STREQ(ask("https://site.example", "basic"), "given");
  EXPECT_STREQ(ask("https://login.example", "digest"), "given") << "no Basic header goes there";
  EXPECT_EQ(HeadersAfter("https://site.example/page", true, true, {}), basic);

  EXPECT_STREQ(ask("https://site.example", "Digest"), "declined");
  EXPECT_NE(Log().find("https://site.example asks for Digest authentication"), std::string::npos) << Log();
  EXPECT_EQ(HeadersAfter("https://site.example/page", true, true, {}), "");
  EXPECT_STREQ(ask("https://site.example", "Digest"), "given");
  EXPECT_STREQ(ask("https://site.example", "NTLM"), "given");
}

TEST_F(RequestsTest, CertificateErrorsPassOnlyWhenIgnored) {
  CefRefPtr<FakeCallback> cb = new FakeCallback();
  EXPECT_FALSE(client_->OnCertificateError(nullptr, ERR_CERT_AUTHORITY_INVALID, "https://bad.example/", nullptr, cb.get()));
  EXPECT_EQ(cb->continued, 0);
  client_->ignoreSslErrors = true;
  EXPECT_TRUE(client_->OnCertificateError(nullptr, ERR_CERT_AUTHORITY_INVALID, "https://bad.example/", nullptr, cb.get()));
  EXPECT_EQ(cb->continued, 1);
  EXPECT_NE(Log().find("[PdfClient] Ignoring SSL error for: https://bad.example/"), std::string::npos);
}

TEST_F(RequestsTest, ConsoleMessagesAreRecordedInOrderWithTheirLevels) {
  struct Case {
    cef_log_severity_t severity;
    const char* level;
  } cases[] = {
      {LOGSEVERITY_DEFAULT, "log"}, {LOGSEVERITY_VERBOSE, "debug"}, {LOGSEVERITY_INFO, "log"},
      {LOGSEVERITY_WARNING, "warn"}, {LOGSEVERITY_ERROR, "error"},  {LOGSEVERITY_FATAL, "fatal"},
      {LOGSEVERITY_DISABLE, "log"},  {static_cast<cef_log_severity_t>(42), "log"},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(client_->OnConsoleMessage(nullptr, c.severity, std::string("m ") + c.level, "", -1));
  for (int i = 0; i < 5000; ++i) client_->OnConsoleMessage(nullptr, LOGSEVERITY_INFO, std::to_string(i), "s.js", i);
  ASSERT_EQ(client_->consoleMessages.size(), 8u + 5000u);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(client_->consoleMessages[i].level, cases[i].level);
    EXPECT_EQ(client_->consoleMessages[i].source, "");
    EXPECT_EQ(client_->consoleMessages[i].line, -1);
  }
  EXPECT_EQ(client_->consoleMessages.back().message, "4999");
  EXPECT_EQ(client_->consoleMessages.back().line, 4999);
  EXPECT_EQ(Log(), "") << "console capture logs nothing";
}

// The messages are kept while they fit within 10000 messages and 4 MiB of message and
// source text; the others, those the layer dropped and none after the end, are counted.
TEST_F(RequestsTest, ConsoleMessagesBeyondTheBoundsAreCountedNotKept) {
  for (int i = 0; i < 10005; ++i) client_->OnConsoleMessage(nullptr, LOGSEVERITY_INFO, std::to_string(i), "", 1);
  EXPECT_EQ(client_->consoleMessages.size(), 10000u);
  EXPECT_EQ(client_->consoleMessages.back().message, "9999");
  EXPECT_EQ(client_->consoleDropped, 5);

  CefRefPtr<PdfClient> c = new PdfClient("out.pdf");
  c->logContext = client_->logContext;
  const std::string mib(1 << 20, 'm');
  c->OnConsoleMessage(nullptr, LOGSEVERITY_INFO, mib + mib + mib, "s.js", 1);  // 3 MiB + 4
  c->OnConsoleMessage(nullptr, LOGSEVERITY_INFO, mib, "s.js", 2);              // does not fit
  const size_t room = (4u << 20) - c->consoleBytes;
  c->OnConsoleMessage(nullptr, LOGSEVERITY_INFO, std::string(room - 4, 'r'), "s.js", 3);  // fits exactly
  c->OnConsoleMessage(nullptr, LOGSEVERITY_INFO, "", "", 4);                              // so does nothing
  c->OnConsoleMessage(nullptr, LOGSEVERITY_INFO, "x", "", 5);                             // one byte over
  ASSERT_EQ(c->consoleMessages.size(), 3u);
  EXPECT_EQ(c->consoleMessages[1].line, 3);
  EXPECT_EQ(c->consoleBytes, 4u << 20);
  EXPECT_EQ(c->consoleDropped, 2);
  EXPECT_TRUE(c->HasConsoleReport());
  c->OnConsoleMessagesDropped(nullptr, 7);
  EXPECT_EQ(c->consoleDropped, 9);

  // After the output JSON nothing more is reported, so nothing is kept or counted.
  c->finished = true;
  c->consoleMessages.clear();
  c->OnConsoleMessage(nullptr, LOGSEVERITY_INFO, "late", "", 6);
  c->OnConsoleMessagesDropped(nullptr, 1);
  EXPECT_TRUE(c->consoleMessages.empty());
  EXPECT_EQ(c->consoleDropped, 9);

  CefRefPtr<PdfClient> none = new PdfClient("out.pdf");
  EXPECT_FALSE(none->HasConsoleReport());
  none->consoleDropped = 1;
  EXPECT_TRUE(none->HasConsoleReport()) << "a run whose every message was dropped still reports them";
}

}  // namespace
