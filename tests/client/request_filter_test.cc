// The URL helpers behind the request decisions, the loopback test, the checks on
// configured headers and cookies, and the effective HTTP-cache mode.
#include "client/request_filter.h"

#include <gtest/gtest.h>

#include "client/pdf_client.h"
#include "common/logging.h"

namespace {

TEST(RequestFilterUrls, SiteOriginCanonicalFormAndCredentials) {
  struct Case {
    const char* url;
    const char* site;
    const char* origin;
  } cases[] = {
      {"http://127.0.0.1:8080/x", "127.0.0.1", "http://127.0.0.1:8080"},
      {"http://[::1]:9000/", "[::1]", "http://[::1]:9000"},
      {"http://intranet/", "intranet", "http://intranet"},
      {"https://a.b.example.com/p", "example.com", "https://a.b.example.com"},
      {"https://Example.COM:443/", "example.com", "https://example.com"},
      {"http://example.com:80/", "example.com", "http://example.com"},
      {"https://example.com:8443/", "example.com", "https://example.com:8443"},
      {"http://www.example.co.uk/", "co.uk", "http://www.example.co.uk"},  // no public-suffix list
      {"ftp://example.com/", "", "ftp://example.com"},
      {"file:///tmp/x.html", "", ""},
      {"about:blank", "", ""},
      {"not a url", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetSite(c.url), c.site) << c.url;
    EXPECT_EQ(GetOrigin(c.url), c.origin) << c.url;
  }
  EXPECT_EQ(GetUrlPart("HTTP://Example.com:80"), "http://example.com/");
  EXPECT_EQ(GetUrlPart("no url at all"), "no url at all");
  // A local file has no host, so no origin: "file:///tmp" is not the host "tmp".
  EXPECT_EQ(GetUrlPart("file:///tmp/a%20b.html"), "file:///tmp/a%20b.html");
  EXPECT_EQ(GetUrlPart("FILE:///tmp/x/../y.html"), "file:///tmp/y.html");
  EXPECT_EQ(GetUrlPart("file://localhost/tmp/y.html"), "file:///tmp/y.html");
  EXPECT_EQ(GetOrigin("file://server/share/y.html"), "file://server");

  EXPECT_TRUE(UrlHasCredentials("http://user@example.com/"));
  EXPECT_TRUE(UrlHasCredentials("http://:secret@example.com/"));
  EXPECT_FALSE(UrlHasCredentials("http://example.com/?mail=a@b.c"));
  EXPECT_FALSE(UrlHasCredentials(""));
}

// Chromium hands the filter canonical URLs; every host spelling that reaches the
// loopback interface must be caught, and nothing else.
TEST(RequestFilterUrls, LoopbackHostsInEverySpelling) {
  struct Case {
    const char* url;
    bool loopback;
  } cases[] = {
      {"http://localhost/", true},
      {"http://localhost./", true},
      {"http://LOCALHOST:8080/", true},
      {"http://app.localhost/", true},
      {"http://a.b.localhost./x", true},
      {"http://127.0.0.1:1234/", true},
      {"http://127.1/", true},  // canonicalised to 127.0.0.1
      {"http://2130706433/", true},
      {"http://127.255.255.254/", true},
      {"http://0.0.0.0:8080/", true},
      {"http://[::1]/", true},
      {"http://[0:0:0:0:0:0:0:1]/", true},
      {"http://[::]/", true},
      {"http://[::ffff:7f00:1]/", true},
      {"http://[::ffff:127.0.0.1]/", true},
      {"ws://127.0.0.1/", true},
      {"http://user:pw@127.0.0.1/", true},
      {"http://localhost.example.com/", false},
      {"http://notlocalhost/", false},
      {"http://128.0.0.1/", false},
      {"http://10.0.0.1/", false},
      {"http://[::2]/", false},
      {"http://[::ffff:808:808]/", false},
      {"http://[2001:db8::1]/", false},
      {"http://example.com/?to=http://127.0.0.1/", false},
      {"file:///etc/passwd", false},
      {"data:text/html,127.0.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLoopbackRequestUrl(c.url), c.loopback) << c.url;
}

TEST(RequestHeaderSettings, LineBreaksAndBadNamesAreRefusedByName) {
  using Map = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Map headers;
    Map cookies;
    const char* error;  // a part of the message; "" = accepted
  } cases[] = {
      {"ordinary", {{"X-Token", "abc def\tghi"}, {"Accept-Language", "fr, en;q=0.5"}}, {{"session", "a b,c"}}, ""},
      {"non-ASCII header value", {{"X-Name", "\xC3\xA9t\xC3\xA9"}}, {}, ""},
      {"CRLF in a header value", {{"X-A", "1\r\nX-Injected: 1"}}, {}, "the value of \"X-A\" contains a line break"},
      {"LF alone", {{"X-A", "1\nb"}}, {}, "line break"},
      {"NUL", {{"X-A", std::string("a\0b", 3)}}, {}, "control character"},
      {"colon in a name", {{"X-A: b", "1"}}, {}, "\"X-A: b\" is not a valid header name"},
      {"line break in a name is shown escaped", {{"X\r\nB", "1"}}, {}, "\"X\\r\\nB\" is not a valid header name"},
      {"empty name", {{"", "1"}}, {}, "not a valid header name"},
      {"';' would smuggle a cookie", {}, {{"a", "1; admin=1"}}, "the value of \"a\" contains ';'"},
      {"line break in a cookie", {}, {{"a", "1\r\nX: y"}}, "httpRequestCookies"},
      {"'=' in a cookie name", {}, {{"a=b", "1"}}, "\"a=b\" is not a valid cookie name"},
      {"too big", {{"X-Big", std::string(70000, 'x')}}, {}, "at most 65536"},
  };
  for (const auto& c : cases) {
    const std::string error = CheckRequestHeaderSettings(c.headers, c.cookies);
    if (std::string(c.error).empty()) {
      EXPECT_EQ(error, "") << c.name;
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
      EXPECT_EQ(error.find("X-Injected"), std::string::npos) << c.name << ": values are never repeated";
    }
  }
  // The limit counts everything that would go on the wire, cookies included.
  Map many;
  for (int i = 0; i < 2000; ++i) many["X-Header-" + std::to_string(i)] = std::string(30, 'v');
  EXPECT_NE(CheckRequestHeaderSettings(many, {}), "");
  EXPECT_NE(CheckRequestHeaderSettings({}, {{"c", std::string(66000, 'v')}}), "");
}

TEST(RequestHeaderSettings, CookieValuesOutsideAsciiArePercentEncoded) {
  EXPECT_EQ(EncodeCookieValue("caf\xC3\xA9"), "caf%C3%A9");
  EXPECT_EQ(EncodeCookieValue("plain-value_1 %41"), "plain-value_1 %41");
  EXPECT_EQ(EncodeCookieValue(""), "");
}

TEST(EffectiveCacheMode, ClearUnlessTheHostRunsAnAnonymousConversion) {
  struct Case {
    const char* name;
    std::function<void(PdfClient&)> set;
  } identifying[] = {
      {"username", [](PdfClient& c) { c.username = "u"; }},
      {"password", [](PdfClient& c) { c.password = "p"; }},
      {"login page", [](PdfClient& c) { c.loginPage = "https://a.example/login"; }},
      {"proxy user", [](PdfClient& c) { c.proxyUsername = "u"; }},
      {"proxy password", [](PdfClient& c) { c.proxyPassword = "p"; }},
      {"cookie", [](PdfClient& c) { c.httpRequestCookies["a"] = "1"; }},
      {"header", [](PdfClient& c) { c.httpRequestHeaders["X-A"] = "1"; }},
      {"POST field", [](PdfClient& c) { c.httpPostFields["f"] = "1"; }},
      {"user in the URL", [](PdfClient& c) { c.url = "https://me@a.example/"; }},
      {"user in the base URL", [](PdfClient& c) { c.baseUrl = "https://me:pw@a.example/"; }},
  };
  const bool wasHost = g_host_mode.load();
  for (HttpCacheMode mode : {HttpCacheMode::kThirdParty, HttpCacheMode::kAll}) {
    CefRefPtr<PdfClient> plain = new PdfClient("out.pdf");
    plain->httpCache = mode;
    plain->url = "https://a.example/?x=a@b";
    g_host_mode = false;
    EXPECT_EQ(EffectiveCacheMode(*plain), HttpCacheMode::kClear) << "the program always clears";
    g_host_mode = true;
    EXPECT_EQ(EffectiveCacheMode(*plain), mode);
    for (const auto& c : identifying) {
      CefRefPtr<PdfClient> client = new PdfClient("out.pdf");
      client->httpCache = mode;
      c.set(*client);
      EXPECT_EQ(EffectiveCacheMode(*client), HttpCacheMode::kClear) << c.name;
    }
  }
  g_host_mode = wasHost;
}

}  // namespace
