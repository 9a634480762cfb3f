// Vantorix.Cef end to end: what the page's requests carry, what they may reach,
// authentication, certificates, console capture and secrets in the log.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "common/crypto.h"
#include "tests/support/conversion.h"
#include "tests/support/fixture_server.h"
#include "tests/support/pdf_tools.h"
#include "tests/support/process.h"
#include "tests/support/request_log.h"
#include "tests/support/prefetch_rules_page.h"
#include "tests/support/worker_probes.h"

using namespace vtrx_test;
using nlohmann::json;

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}



std::string Base64(const std::string& in) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8 |
                 static_cast<unsigned char>(in[i + 2]);
    for (int s : {18, 12, 6, 0}) out += kChars[(v >> s) & 63];
  }
  if (i < in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += kChars[(v >> 18) & 63];
    out += kChars[(v >> 12) & 63];
    out += i + 1 < in.size() ? kChars[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

class RequestsEndToEnd : public ::testing::Test {
 protected:
  FixtureServer server_;
  ConversionSandbox box_;
};

TEST_F(RequestsEndToEnd, HeadersCookiesAndCredentialsGoToTheTargetsOriginOnly) {
  FixtureServer other;  // another port: another origin
  const std::string target = server_.Url(HtmlPage("<p>injected page</p><img src=\"/requests/dot.svg?same\">"
                                               "<img src=\"" +
                                               other.Url("/requests/dot.svg?other") + "\">"));
  const std::string settings = R"("conversionDelay": 0, "username": "user", "password": "pw:with colon",)"
                               R"("httpRequestHeaders": {"X-One": "1", "X-Two": "two", "Cookie": "dropped", "cookie": "dropped",)"
                               R"( "authorization": "dropped"},)"
                               R"("httpRequestCookies": {"b": "2", "a": "caf\u00e9"})";
  const std::string auth = "Basic " + Base64("user:pw:with colon");
  for (bool persistent : {false, true}) {
    SCOPED_TRACE(persistent ? "persistent" : "main navigation only");
    server_.ClearLog();
    other.ClearLog();
    Conversion r = box_.Run(target,
                            "{" + settings + ", \"persistentHttpRequestHeaders\": " + (persistent ? "true" : "false") +
                                "}",
                            "out.pdf", {"--verbose"});
    ASSERT_TRUE(r.Succeeded()) << r.Log();

    std::vector<json> main = RequestsTo(server_, "/html?");
    ASSERT_EQ(main.size(), 1u);
    EXPECT_EQ(Header(main[0], "X-One"), "1");
    EXPECT_EQ(Header(main[0], "X-Two"), "two");
    EXPECT_EQ(Header(main[0], "Authorization"), auth);
    // Names in ascending order; a byte outside ASCII is percent-encoded, the custom
    // "Cookie" headers lose to the configured cookies, whatever their case, and so
    // does a custom "authorization" to the credentials.
    EXPECT_EQ(Header(main[0], "Cookie"), "a=caf%C3%A9; b=2");
    EXPECT_EQ(Count(main[0]["headers"].dump(), "dropped"), 0) << main[0].dump();

    std::vector<json> same = RequestsTo(server_, "/requests/dot.svg?same");
    ASSERT_EQ(same.size(), 1u);
    EXPECT_EQ(Header(same[0], "Authorization"), auth);
    EXPECT_EQ(Header(same[0], "Cookie"), "a=caf%C3%A9; b=2");
    EXPECT_EQ(Header(same[0], "X-One"), persistent ? "1" : "");
    EXPECT_EQ(Count(same[0]["headers"].dump(), "dropped"), 0) << same[0].dump();

    std::vector<json> foreign = RequestsTo(other, "/requests/dot.svg?other");
    ASSERT_EQ(foreign.size(), 1u);
    for (const char* name : {"Authorization", "Cookie", "X-One", "X-Two"})
      EXPECT_EQ(Header(foreign[0], name), "") << name;

    if (!persistent) {
      EXPECT_TRUE(Contains(r.result.out, "Header injector (main-nav) created with 5 custom header(s) + auth + cookies."))
          << r.Log();
    }
    EXPECT_TRUE(Contains(r.result.out, "Header injector (same-origin) created + auth + cookies.")) << r.Log();
  }
}

TEST_F(RequestsEndToEnd, BadHeaderAndCookieSettingsAreRefusedBeforeAnyRequest) {
  struct Case {
    std::string name, settings, message;
  };
  const std::string huge = std::string(70000, 'x');
  const std::vector<Case> cases = {
      {"line break in a header value", R"("httpRequestHeaders": {"X-A": "1\r\nX-Injected: yes"})",
       "[main] httpRequestHeaders: the value of \"X-A\" contains a line break or another control character."},
      {"header name with a colon", R"("httpRequestHeaders": {"X-A: b": "1"})",
       "[main] httpRequestHeaders: \"X-A: b\" is not a valid header name."},
      {"semicolon in a cookie value", R"("httpRequestCookies": {"a": "1; admin=true"})",
       "[main] httpRequestCookies: the value of \"a\" contains ';', a line break or another control character."},
      {"line break in a cookie value", R"("httpRequestCookies": {"a": "1\nX: y"})",
       "[main] httpRequestCookies: the value of \"a\" contains ';'"},
      {"huge header map", R"("httpRequestHeaders": {"X-Big": ")" + huge + R"("})",
       "[main] httpRequestHeaders and httpRequestCookies take 70009 bytes; at most 65536 are allowed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.ClearLog();
    Conversion r = box_.Run(server_.Url("/hello.html"), "{" + c.settings + "}");
    EXPECT_EQ(r.result.exit_code, 1) << r.Log();
    EXPECT_TRUE(Contains(r.result.out, c.message)) << r.Log();
    EXPECT_TRUE(Requests(server_).empty()) << server_.RequestLog();
    EXPECT_FALSE(r.Leftovers());
  }
}

// Basic credentials go with the requests; a server that asks for another scheme
// (Digest here) gets Chromium's own answer, which the Basic header must not replace.
TEST_F(RequestsEndToEnd, HttpAuthentication) {
  FixtureServer other;
  struct Case {
    std::string name, path, settings;
    bool succeeds;
    std::string log;
    std::string scheme;  // of the credentials the last request of the path carried
    size_t atMost;       // requests of the path the server saw
  };
  const std::string creds = R"("username": "user", "password": "pw")";
  const std::string refused = "ERROR: [PdfClient] HTTP error 401 Unauthorized for URL: ";
  const std::vector<Case> cases = {
      // The credentials go with the request, so no challenge comes.
      {"sent with the request", "/auth/a?cred=user:pw", creds, true, "Header injector (same-origin)", "Basic", 1},
      {"challenge answered", "/auth/b?cred=user:pw&challenge=1", creds, true,
       "[PdfClient] Providing page credentials for: " + server_.Url(""), "Basic", 2},
      {"user name alone", "/auth/c?cred=user:pw&challenge=1", R"("username": "user")", false,
       refused + server_.Url("/auth/c?cred=user:pw&challenge=1"), "", 1},
      // A wrong password is given a few times, then the refusal is the answer: the
      // request itself plus at most the three answered challenges.
      {"wrong password", "/auth/d?cred=user:other", creds, false,
       "Page credentials refused 3 times by " + server_.Url(""), "Basic", 4},
      // The Basic request is refused with a Digest challenge; the target is asked for
      // again without it, and that challenge is answered.
      {"digest", "/digest/e?cred=user:pw", creds, true,
       "[PdfClient] " + server_.Url("") + " asks for digest authentication", "Digest", 3},
      {"digest, wrong password", "/digest/f?cred=user:other", creds, false,
       "Page credentials refused 3 times by " + server_.Url(""), "Digest", 5},
      // A frame of another origin that asks gets nothing; the page itself converts.
      {"third-party frame", HtmlPage("<p>outer</p><iframe src=\"" + other.Url("/auth/e?cred=user:pw") + "\"></iframe>"),
       creds, true, "[PdfClient] Not providing page credentials to a third-party origin: " + other.Url(""), "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.ClearLog();
    other.ClearLog();
    Conversion r = box_.Run(server_.Url(c.path), "{\"conversionDelay\": 0, " + c.settings + "}", "out.pdf",
                            {"--verbose"});
    EXPECT_EQ(r.Succeeded(), c.succeeds) << r.Log();
    EXPECT_TRUE(Contains(r.result.out, c.log)) << r.Log();
    EXPECT_FALSE(r.Leftovers());
    if (c.atMost > 0) {
      std::vector<json> asked = RequestsTo(server_, c.path.substr(0, c.path.find('?')));
      ASSERT_FALSE(asked.empty());
      EXPECT_LE(asked.size(), c.atMost) << server_.RequestLog();
      const std::string last = Header(asked.back(), "Authorization");
      EXPECT_EQ(last.substr(0, last.find(' ')), c.scheme) << last;
    }
    if (c.succeeds && c.scheme == "Digest") {
      EXPECT_TRUE(Contains(PdfText(r.output), "digest authorised")) << PdfText(r.output);
    }
    if (c.name == "third-party frame") {
      std::vector<json> asked = RequestsTo(other, "/auth/e");
      ASSERT_FALSE(asked.empty());
      for (const json& q : asked) EXPECT_EQ(Header(q, "Authorization"), "") << q.dump();
    }
  }
}

TEST_F(RequestsEndToEnd, ProxyAuthentication) {
  FixtureServer proxy({"--proxy-auth=puser:ppass"});
  const std::string proxySetting = "\"proxyHostName\": \"http://127.0.0.1:" + std::to_string(proxy.port()) + "\"";
  struct Case {
    std::string name, settings;
    bool succeeds;
    std::string log;
  };
  const std::vector<Case> cases = {
      {"proxy credentials", R"("proxyUsername": "puser", "proxyPassword": "ppass")", true,
       "[PdfClient] Providing proxy credentials for: 127.0.0.1"},
      // Page credentials never answer the proxy.
      {"page credentials only", R"("username": "puser", "password": "ppass")", false,
       "ERROR: [PdfClient] HTTP error 407"},
      {"wrong proxy password", R"("proxyUsername": "puser", "proxyPassword": "nope")", false,
       "Proxy credentials refused 3 times by 127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    proxy.ClearLog();
    Conversion r = box_.Run("http://public.example/hello.html",
                            "{\"conversionDelay\": 0, " + proxySetting + ", " + c.settings + "}", "out.pdf",
                            {"--verbose"});
    EXPECT_EQ(r.Succeeded(), c.succeeds) << r.Log();
    EXPECT_TRUE(Contains(r.result.out, c.log)) << r.Log();
    std::vector<json> through = RequestsTo(proxy, "http://public.example/hello.html");
    ASSERT_FALSE(through.empty());
    if (c.succeeds) {
      EXPECT_EQ(Header(through.back(), "Proxy-Authorization"), "Basic " + Base64("puser:ppass"));
      EXPECT_TRUE(Contains(PdfText(r.output), "Hello from the fixture"));
    } else {
      EXPECT_LE(through.size(), 4u) << proxy.RequestLog();
      for (const json& q : through) EXPECT_NE(Header(q, "Proxy-Authorization"), "Basic " + Base64("puser:ppass"));
    }
    EXPECT_FALSE(r.Leftovers());
  }
}

TEST_F(RequestsEndToEnd, CertificateErrorsAreIgnoredOnlyWhenAsked) {
  TempDir keys;
  CommandResult made = RunCommand({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                                   "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                                   keys.File("key.pem"), "-out", keys.File("cert.pem")});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  FixtureServer tls({"--tls-cert=" + keys.File("cert.pem"), "--tls-key=" + keys.File("key.pem")});
  const std::string target = tls.Url("/hello.html");

  const std::string logFile = box_.Path("refused.log");
  Conversion refused = box_.Run(target, R"({"conversionDelay": 0})", "out.pdf", {"--lf=" + logFile});
  EXPECT_EQ(refused.result.exit_code, 1) << refused.Log();
  // Chromium's network process logs the failed handshake; its lines reach the run's log
  // file with the browser process's, not a file beside the Chromium binary.
  EXPECT_TRUE(Contains(ReadFile(logFile), "handshake failed")) << ReadFile(logFile);
  EXPECT_TRUE(Contains(refused.result.out, "ERROR: [PdfClient] Load error -202")) << refused.Log();
  EXPECT_TRUE(Contains(refused.result.out, "ERR_CERT_AUTHORITY_INVALID")) << refused.Log();
  EXPECT_FALSE(FileExists(refused.output));

  Conversion ignored = box_.Run(target, R"({"conversionDelay": 0, "ignoreSslErrors": true})", "out.pdf", {"--verbose"});
  ASSERT_TRUE(ignored.Succeeded()) << ignored.Log();
  EXPECT_TRUE(Contains(ignored.result.out, "[PdfClient] Ignoring SSL error for: " + target)) << ignored.Log();
  EXPECT_TRUE(Contains(PdfText(ignored.output), "Hello from the fixture"));
  EXPECT_FALSE(ignored.Leftovers());
}

// A page on a public-looking name (reached through the test's proxy) that embeds or
// redirects to loopback content, and an HTML string that embeds a local file and whose
// workers read one: with localhostEnabled or localFilesEnabled false the content never
// reaches the page, nor does the request reach the loopback server.
TEST_F(RequestsEndToEnd, LoopbackAndLocalFilesStayOutOfReachWhenDisabled) {
  FixtureServer proxy;  // no credentials asked
  const std::string proxySetting = "\"proxyHostName\": \"http://127.0.0.1:" + std::to_string(proxy.port()) + "\"";
  const std::string secret = server_.Url("/requests/secret.html");
  const std::string localhostSecret = "http://localhost:" + std::to_string(server_.port()) + "/requests/secret.html";
  const std::string fileSecret = FixtureFileUrl("requests/secret.html");
  const std::string embeds =
      "http://public.example" + HtmlPage("<p>public page</p><iframe src=\"" + secret + "?frame\"></iframe>" +
                                     "<iframe src=\"/redirect?to=" + QueryEncode(secret + "?redirected") +
                                     "\"></iframe><iframe src=\"" + localhostSecret + "?name\"></iframe>" +
                                     "<img src=\"" + server_.Url("/requests/dot.svg?image") + "\">" +
                                     // Workers fetch too; shared ones outside the page's own requests.
                                     // The page is ready to print once both have tried.
                                     "<script>let left = 2; const probed = () => { if (--left === 0) "
                                     "window.status = 'probed'; };"
                                     "new Worker('/requests/probe_worker.js?to=" + QueryEncode(secret + "?worker") +
                                     "').onmessage = probed; new SharedWorker('/requests/probe_worker.js?to=" +
                                     QueryEncode(secret + "?shared") + "').port.onmessage = probed;</script>");
  const std::string probed = ", \"windowStatus\": \"probed\"";
  // Chromium reads a worker's file URLs without asking the request filter.
  auto htmlString = [&](bool open) {
    const std::string html = "<iframe src='" + fileSecret + "'></iframe>" +
                             WorkerProbes(fileSecret, secret, open);
    return "\"htmlString\": " + json(html).dump() + probed;
  };

  struct Case {
    std::string name, target, settings;
    bool succeeds;
    std::vector<std::string> blocked;  // URLs named by "Blocked request: " lines
    // Refused by Chromium itself, so named by none: a shared worker's loopback call.
    std::vector<std::string> refused;
  };
  const std::vector<Case> cases = {
      {"embedded loopback", embeds, proxySetting + probed + ", \"localhostEnabled\": false", true,
       {secret + "?frame", secret + "?redirected", localhostSecret + "?name", server_.Url("/requests/dot.svg?image"),
        secret + "?worker"},
       {secret + "?shared"}},
      {"redirect of the page to loopback",
       "http://public.example/redirect?to=" + QueryEncode(secret + "?top"), proxySetting + ", \"localhostEnabled\": false",
       false, {secret + "?top"}, {}},
      {"redirect of the page to a file", "http://public.example/redirect?to=" + QueryEncode(fileSecret),
       proxySetting + ", \"localFilesEnabled\": false", false, {}, {}},
      {"local file in an HTML string", "",
       htmlString(false) + ", \"localFilesEnabled\": false, \"localhostEnabled\": false", true,
       {fileSecret, secret + "?dedicated", secret + "?nested"}, {secret + "?shared"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.ClearLog();
    Conversion r = box_.Run(c.target, "{\"conversionDelay\": 500, " + c.settings + "}");
    EXPECT_EQ(r.Succeeded(), c.succeeds) << r.Log();
    for (const std::string& url : c.blocked)
      EXPECT_TRUE(Contains(r.result.out, "ERROR: [PdfClient] Blocked request: " + url)) << url << "\n" << r.Log();
    for (const std::string& url : c.refused)
      EXPECT_FALSE(Contains(r.result.out, "Blocked request: " + url)) << url << "\n" << r.Log();
    // Nothing reached the loopback server directly (requests through the proxy come in
    // absolute form and are not counted).
    EXPECT_TRUE(RequestsTo(server_, "/requests/").empty()) << server_.RequestLog();
    if (c.succeeds) {
      const std::string text = PdfText(r.output);
      EXPECT_FALSE(Contains(text, "LOOPBACK SECRET")) << text;
      EXPECT_FALSE(Contains(text, ": read")) << text;
      EXPECT_FALSE(Contains(text, "file script: ran")) << text;
      if (c.target.empty()) {
        for (const std::string& line : ProbeLines("refused")) EXPECT_TRUE(Contains(text, line)) << line << "\n" << text;
      }
    }
    EXPECT_FALSE(r.Leftovers());
  }

  // The same pages with the settings left on do get the content: the cases above
  // would see a leak.
  server_.ClearLog();
  Conversion open = box_.Run(embeds, "{\"conversionDelay\": 500, " + proxySetting + probed + "}");
  ASSERT_TRUE(open.Succeeded()) << open.Log();
  EXPECT_EQ(Count(PdfText(open.output), "LOOPBACK SECRET"), 3) << PdfText(open.output);
  for (const char* from : {"worker", "shared"})
    EXPECT_EQ(RequestsTo(server_, std::string("/requests/secret.html?") + from).size(), 1u) << from;
  server_.ClearLog();
  Conversion local = box_.Run("", "{\"conversionDelay\": 0, " + htmlString(true) + "}");
  ASSERT_TRUE(local.Succeeded()) << local.Log();
  const std::string text = PdfText(local.output);
  EXPECT_TRUE(Contains(text, "LOOPBACK SECRET")) << text;
  for (const std::string& line : ProbeLines("read")) EXPECT_TRUE(Contains(text, line)) << line << "\n" << text;
  EXPECT_TRUE(Contains(text, "file script: ran")) << text;
  for (const std::string& kind : ProbeKinds())
    EXPECT_EQ(RequestsTo(server_, "/requests/secret.html?" + kind).size(), 1u) << kind;
}

// Chromium would load speculated pages outside the requests the filter sees; the engine
// turns speculative loading off, so that loopback stays out of reach through speculation
// rules too, and a page's navigation to a speculated page is filtered like any other.
TEST_F(RequestsEndToEnd, SpeculationRulesReachNoLoopbackPage) {
  FixtureServer proxy;
  const std::string proxySetting = ", \"proxyHostName\": \"http://127.0.0.1:" + std::to_string(proxy.port()) + "\"";
  const std::string loopback = server_.Url("/requests/prefetched.html");
  TempDir pages;
  WriteFile(pages.File("prefetching.html"), SpeculationPage(loopback, "prefetch"));
  WriteFile(pages.File("prerendering.html"), SpeculationPage(loopback, "prerender"));
  // A page that goes there is printed only if it arrives.
  const std::string arrived = ", \"windowStatus\": \"arrived\"";
  struct Case {
    std::string name, target, settings;
    std::string navigatesTo;  // the query of the speculated page the page goes to; "": it stays
  };
  const std::vector<Case> cases = {
      {"local file going to the prefetched page", pages.File("prefetching.html"), arrived, "prefetch"},
      {"local file going to the prerendered page", pages.File("prerendering.html"), arrived, "prerender"},
      {"public page going to the prefetched page", "http://public.example" + HtmlPage(SpeculationPage(loopback, "prefetch")),
       proxySetting + arrived, "prefetch"},
      {"HTML string that stays", "", ", \"htmlString\": " + json(SpeculationPage(loopback)).dump(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.ClearLog();
    Conversion r = box_.Run(c.target, "{\"conversionDelay\": 500, \"localhostEnabled\": false" + c.settings + "}");
    if (c.navigatesTo.empty()) {
      ASSERT_TRUE(r.Succeeded()) << r.Log();
      const std::string text = PdfText(r.output);
      EXPECT_TRUE(Contains(text, "speculating page")) << text;
      EXPECT_FALSE(Contains(text, "LOOPBACK SECRET")) << text;
    } else {
      EXPECT_FALSE(r.Succeeded()) << r.Log();
      EXPECT_TRUE(Contains(r.result.out, "ERROR: [PdfClient] Blocked request: " + loopback + "?" + c.navigatesTo))
          << r.Log();
    }
    EXPECT_TRUE(RequestsTo(server_, "/requests/").empty()) << server_.RequestLog();
    EXPECT_FALSE(r.Leftovers());
  }

  // With loopback allowed the page gets there, through its own navigation alone.
  server_.ClearLog();
  Conversion open = box_.Run(pages.File("prefetching.html"), "{\"conversionDelay\": 500" + arrived + "}");
  ASSERT_TRUE(open.Succeeded()) << open.Log();
  EXPECT_TRUE(Contains(PdfText(open.output), "LOOPBACK SECRET")) << PdfText(open.output);
  const std::vector<json> reached = RequestsTo(server_, "/requests/");
  ASSERT_EQ(reached.size(), 1u) << server_.RequestLog();
  EXPECT_EQ(reached[0]["path"], "/requests/prefetched.html?prefetch");
  EXPECT_EQ(Header(reached[0], "Sec-Purpose"), "");
}

TEST_F(RequestsEndToEnd, ConsoleMessagesReachTheOutputJson) {
  Conversion r = box_.Run(server_.Url("/requests/console.html"), R"({"conversionDelay": 300})");
  ASSERT_TRUE(r.Succeeded()) << r.Log();
  const std::string doc = ReadFile(r.json_path);
  ASSERT_EQ(doc.rfind("{\n  \"console\": [\n    {", 0), 0u) << doc.substr(0, 200);
  ASSERT_GE(doc.size(), 7u);
  EXPECT_EQ(doc.substr(doc.size() - 7), "}\n  ]\n}") << "no comma after the last message, no final line feed";
  const std::string source = server_.Url("/requests/console.html");
  // Each message on a line of its own, without spaces inside the braces.
  for (const std::string& line : {
           "    {\"level\":\"log\",\"message\":\"plain log\",\"source\":\"" + source + "\",\"line\":4},\n",
           "    {\"level\":\"log\",\"message\":\"some info\",\"source\":\"" + source + "\",\"line\":5},\n",
           "    {\"level\":\"warn\",\"message\":\"careful \\\"quoted\\\"\",\"source\":\"" + source + "\",\"line\":6},\n",
           "    {\"level\":\"error\",\"message\":\"broken\\tthing\",\"source\":\"" + source + "\",\"line\":7},\n",
           "    {\"level\":\"debug\",\"message\":\"debug detail\",\"source\":\"" + source + "\",\"line\":8},\n",
       })
    EXPECT_TRUE(Contains(doc, line)) << line;
  // Thousands of messages, all of them, in order of arrival.
  json parsed = json::parse(doc);
  const json& console = parsed["console"];
  size_t first = 0;
  while (first < console.size() && console[first]["message"] != "n0") ++first;
  ASSERT_LE(first + 3000, console.size());
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(console[first + i]["message"], "n" + std::to_string(i));
  bool uncaught = false;
  for (const json& m : console)
    uncaught = uncaught || (m["level"] == "error" && Contains(m["message"].get<std::string>(), "late failure"));
  EXPECT_TRUE(uncaught) << "an uncaught exception is reported as an error";
}

// A page that would log for minutes: the program keeps a bounded part of its console
// and counts the rest, and the run ends at its navigation timeout.
TEST_F(RequestsEndToEnd, AConsoleFloodKeepsTheProgramsMemoryBoundedAndEndsAtTheTimeout) {
  RunningConversion run =
      box_.Start(server_.Url("/console/flood.html?n=100000000&size=10000"), R"({"navigationTimeout": 4000})");
  // Read until the program ends: its output JSON is written before Chromium is shut
  // down, which leaves the last readings after it.
  long peakKb = 0;
  WaitUntil(
      [&] {
        const long kb = PeakRssKb(run.command->pid());
        if (kb > 0) peakKb = kb;
        return kb < 0;
      },
      kEventuallyMs * 3);
  const Conversion r = run.Finish();
  EXPECT_EQ(r.result.exit_code, 1) << r.Log();
  // Kept whole, the messages took the program to about 900 MB.
  EXPECT_GT(peakKb, 0);
  EXPECT_LT(peakKb, 80 * 1024) << "the program's peak RSS, in kB";
  const long timedOut = LogLineMs(r.result.out, "Navigation timeout after 4000ms.");
  const long ended = LogLineMs(r.result.out, "[main] Conversion failed.");
  ASSERT_GE(timedOut, 0) << r.Log();
  ASSERT_GE(ended, 0) << r.Log();
  EXPECT_LT(ended - timedOut, 20000) << "the run ends soon after its timeout\n" << r.Log();

  // On a loaded machine the page may not have logged a thing before its timeout: the
  // document then has no "console" and no "consoleDropped". What it did log is bounded.
  const json doc = json::parse(ReadFile(r.json_path));
  EXPECT_EQ(doc.value("error", std::string()), "Navigation timeout after 4000ms.");
  const json messages = doc.value("console", json::array());
  size_t bytes = 0;
  for (const json& m : messages)
    bytes += m.value("message", std::string()).size() + m.value("source", std::string()).size();
  EXPECT_LE(messages.size(), 10000u);
  EXPECT_LE(bytes, 4u << 20);
  if (doc.contains("consoleDropped")) {
    ASSERT_TRUE(doc["consoleDropped"].is_number_integer()) << doc.dump().substr(0, 300);
    EXPECT_GT(doc["consoleDropped"].get<int64_t>(), 0);
  }
}

// The document the program writes, plain and in the encrypted form of a data
// directory, byte for byte.
TEST_F(RequestsEndToEnd, OutputJsonPlainAndEncryptedByteForByte) {
  const std::string target = server_.Url(HtmlPage("<p>one message</p><script>console.warn('w \\\"q\\\"\\t');</script>"));
  const std::string expected = "{\n  \"console\": [\n    {\"level\":\"warn\",\"message\":\"w \\\"q\\\"\\t\",\"source\":\"" +
                               target + "\",\"line\":1}\n  ]\n}";
  Conversion plain = box_.Run(target, R"({"conversionDelay": 0})");
  ASSERT_TRUE(plain.Succeeded()) << plain.Log();
  EXPECT_EQ(ReadFile(plain.json_path), expected);

  TempDir data;
  const std::string config = "{\"conversionDelay\": 0, \"url\": \"" + target + "\"}";
  const std::vector<uint8_t> sealed = EncryptOutput(config);
  WriteFile(data.File("cfg.bin"), std::string(sealed.begin(), sealed.end()));
  CommandResult r = RunProgram({"--dd=" + data.path(), "--is=cfg.bin", "--of=out.pdf", "--os=out.bin"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string bytes = ReadFile(data.File("out.bin"));
  EXPECT_EQ(bytes.find("console"), std::string::npos) << "nothing readable as JSON";
  ASSERT_GT(bytes.size(), 16u);
  EXPECT_EQ((bytes.size() - 16) % 16, 0u) << "a 16-byte IV, then whole cipher blocks";
  EXPECT_EQ(DecryptConfigBytes(std::vector<uint8_t>(bytes.begin(), bytes.end())), expected);

  // An output named like the configuration file ("config.pdf" beside "config.json"):
  // the configuration survives and the document goes beside the output.
  const std::string cfg = R"({"conversionDelay": 0, "buildParseInfo": false})";
  Conversion guarded = box_.Run(server_.Url("/status/404"), cfg, "config.pdf");
  EXPECT_EQ(guarded.result.exit_code, 1) << guarded.Log();
  EXPECT_EQ(ReadFile(guarded.json_path), cfg) << "config.json is the configuration, unchanged";
  EXPECT_EQ(ReadFile(guarded.output + ".json").rfind("{\n  \"error\": \"HTTP error 404 Not Found for URL: ", 0), 0u)
      << ReadFile(guarded.output + ".json");
  EXPECT_TRUE(Contains(guarded.result.out, "ERROR: [PdfClient] Output JSON path is the config file (")) << guarded.Log();
}

// Passwords, the Authorization and Cookie values and proxy credentials appear
// nowhere in the clear: not on standard output, not in the log file, not in the
// output JSON, whether the run succeeds or fails.
TEST_F(RequestsEndToEnd, SecretsNeverAppearInTheClear) {
  FixtureServer proxy({"--proxy-auth=proxy-user-7:proxy-pass-7"});
  const std::string settings =
      "\"conversionDelay\": 0, \"buildParseInfo\": true, \"username\": \"user-7\", \"password\": \"page-pass-7\","
      "\"proxyHostName\": \"http://127.0.0.1:" +
      std::to_string(proxy.port()) +
      "\", \"proxyUsername\": \"proxy-user-7\", \"proxyPassword\": \"proxy-pass-7\","
      "\"httpRequestHeaders\": {\"Authorization\": \"Bearer header-token-7\", \"X-Api-Key\": \"plain-7\"},"
      "\"httpRequestCookies\": {\"session\": \"cookie-value-7\"}";
  const std::vector<std::string> secrets = {"page-pass-7",   "proxy-pass-7",         "header-token-7",
                                            "cookie-value-7", Base64("user-7:page-pass-7"), Base64("proxy-user-7:proxy-pass-7"),
                                            "url-pass-7"};
  struct Case {
    std::string name, target;
    bool succeeds;
  };
  const std::vector<Case> cases = {
      {"success", "http://public.example/hello.html", true},
      {"failure", "http://public.example/status/404", false},
      {"credentials in the URL", "http://url-user-7:url-pass-7@public.example/status/500", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string logFile = box_.Path("secrets-" + std::to_string(&c - cases.data()) + ".log");
    Conversion r = box_.Run(c.target, "{" + settings + "}", "out.pdf", {"--verbose", "--lf=" + logFile});
    EXPECT_EQ(r.Succeeded(), c.succeeds) << r.Log();
    const std::string everything = r.result.out + r.result.err + ReadFile(logFile) + ReadFile(r.json_path);
    ASSERT_TRUE(Contains(ReadFile(logFile), "[PdfClient]")) << "the log file was written";
    for (const std::string& s : secrets) EXPECT_FALSE(Contains(everything, s)) << s << "\n" << everything;
  }
}

}  // namespace
