#include "common/url.h"

#include <gtest/gtest.h>

#include "common/http_cache_mode.h"

namespace {

TEST(UrlSchemes, FileAndHttp) {
  struct Case {
    const char* url;
    bool file;
    bool http;
  } cases[] = {
      {"FILE:///x", true, false},     {"file:/x", false, false},   {"file://", true, false},
      {"HTTPS://a", false, true},     {"http://a", false, true},   {"ftp://a", false, false},
      {"a.com/x://y", false, false},  {"://a", false, false},      {"", false, false},
      {"httpss://a", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StartsWithFileScheme(c.url), c.file) << c.url;
    EXPECT_EQ(HasHttpScheme(c.url), c.http) << c.url;
  }
}

TEST(IsLocalhostUrl, LoopbackHostsOnly) {
  struct Case {
    const char* url;
    bool want;
  } cases[] = {
      {"http://LOCALHOST:8080/x", true},
      {"http://127.0.0.1", true},
      {"https://127.10.0.1/a?b#c", true},
      {"http://127.anything/", true},
      {"http://[::1]/", true},
      {"http://[::1]:9000/", true},
      {"http://user:pw@localhost/", true},
      {"http://evil@x@127.0.0.1/", true},
      {"http://localhost#frag", true},
      {"http://localhost.example.com/", false},
      {"about:blank", false},
      {"http://[::2]/", false},
      {"http://example.com/?u=http://localhost", false},
      {"http:///path", false},
      {"http://127/", false},
      {"http://localhost@example.com/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLocalhostUrl(c.url), c.want) << c.url;
}

TEST(InjectBaseHref, AfterFirstHeadStartTagElseInFront) {
  const std::string base = "<base href=\"https://b/\">";
  struct Case {
    std::string html;
    std::string want;
  } cases[] = {
      {"<HTML><HEAD lang=x><title>", "<HTML><HEAD lang=x>" + base + "<title>"},
      {"<head>x", "<head>" + base + "x"},
      {"<head\n>x", "<head\n>" + base + "x"},
      {"<header><head>", base + "<header><head>"},  // only the first "<head" counts
      {"<p><head", base + "<p><head"},
      {"<head ", base + "<head "},                  // no closing '>'
      {"plain", base + "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(InjectBaseHref(c.html, "https://b/"), c.want) << c.html;
  EXPECT_EQ(InjectBaseHref("<head>x", ""), "<head>x");
}

TEST(FileUrls, PathsAreEncodedAndComparedInOneSpelling) {
  struct Built {
    const char* path;
    const char* url;
  } built[] = {
      {"/tmp/page.html", "file:///tmp/page.html"},
      {"/tmp/a b#c/x?y%z;.html", "file:///tmp/a%20b%23c/x%3Fy%25z%3B.html"},
      {"/tmp/caf\xC3\xA9/a\\b\"<>`{}[]|^", "file:///tmp/caf%C3%A9/a%5Cb%22%3C%3E%60%7B%7D%5B%5D%7C%5E"},
      {"/k/-._~!$&'()*+,=:@", "file:///k/-._~!$&'()*+,=:@"},
      {"C:/dir/page.html", "file:///C:/dir/page.html"},
  };
  for (const auto& c : built) EXPECT_EQ(FileUrlFromPath(c.path), c.url) << c.path;
  EXPECT_EQ(FileUrlFromPath(std::string("/a\0b", 4)), "file:///a%00b");

  struct Same {
    const char* a;
    const char* b;
    bool same;
  } same[] = {
      {"file:///tmp/a%20b/x.html", "file:///tmp/a b/x.html", true},
      {"file:///tmp/a%20b/x.html", "FILE://localhost/tmp/a%20b/x.html", true},
      {"file:///tmp/caf%c3%a9", "file:///tmp/caf%C3%A9", true},
      {"file:///tmp/x/../y/./z.html", "file:///tmp/y/z.html", true},
      {"file:///tmp/%2e%2E/y", "file:///y", true},
      {"file:///tmp\\y", "file:///tmp/y", true},
      {"file:///tmp/y#top", "file:///tmp/y", true},
      {"file:///tmp/a%23b", "file:///tmp/a#b", false},
      {"file:///tmp/a%3Fb", "file:///tmp/a?b", false},
      {"file:///tmp/y?q", "file:///tmp/y", false},
      {"file:///tmp/y?a%20b", "file:///tmp/y?a b", true},
      {"file:///tmp/a%2Fb", "file:///tmp/a/b", false},
      {"file:///tmp/a%2Fb", "file:///tmp/a%2Fb", false},
      {"file:///tmp/a%00b", "file:///tmp/a%00b", false},
      {"file://server/tmp/y", "file:///tmp/y", false},
      {"file://server/tmp/y", "file://server/tmp/y", false},
      {"http://h/tmp/y", "http://h/tmp/y", false},
      {"file:///tmp/100%", "file:///tmp/100%25", true},
  };
  for (const auto& c : same) {
    EXPECT_EQ(SameFileUrl(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(SameFileUrl(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

TEST(RedactUrlPasswords, HidesThePasswordOfEveryUrlInAText) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"https://user:secret@example.com/a", "https://user:***@example.com/a"},
      {"https://user@example.com/a", "https://user@example.com/a"},
      {"https://example.com/a?x=a:b@c", "https://example.com/a?x=a:b@c"},
      {"https://example.com:8080/", "https://example.com:8080/"},
      {"example.com", "example.com"},
      {"HTTP error 500 for URL: http://u:p@a.example/x?y=1", "HTTP error 500 for URL: http://u:***@a.example/x?y=1"},
      {"from https://a:b@x.example to ftp://c:d@y.example.", "from https://a:***@x.example to ftp://c:***@y.example."},
      {"\"source\":\"http://u:p@h/\"", "\"source\":\"http://u:***@h/\""},
      {"http://user@h/ and mail a:b@c", "http://user@h/ and mail a:b@c"},
      {"http://h/path?q=a:b@c", "http://h/path?q=a:b@c"},
      {"http://u:p@", "http://u:***@"},
      {"no url at all", "no url at all"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactUrlPasswords(c.text), c.want) << c.text;
}

TEST(HttpCacheMode, NamesAreExact) {
  struct Case {
    const char* name;
    HttpCacheMode mode;
    bool ok;
  } cases[] = {{"clear", HttpCacheMode::kClear, true},
               {"thirdParty", HttpCacheMode::kThirdParty, true},
               {"all", HttpCacheMode::kAll, true},
               {"ThirdParty", HttpCacheMode::kClear, false},
               {"", HttpCacheMode::kClear, false}};
  for (const auto& c : cases) {
    bool ok = !c.ok;
    EXPECT_EQ(ParseHttpCacheMode(c.name, &ok), c.mode) << c.name;
    EXPECT_EQ(ok, c.ok) << c.name;
    EXPECT_EQ(ParseHttpCacheMode(c.name, nullptr), c.mode);
  }
  EXPECT_STREQ(HttpCacheModeName(HttpCacheMode::kClear), "clear");
  EXPECT_STREQ(HttpCacheModeName(HttpCacheMode::kThirdParty), "thirdParty");
  EXPECT_STREQ(HttpCacheModeName(HttpCacheMode::kAll), "all");
  EXPECT_STREQ(HttpCacheModeName(static_cast<HttpCacheMode>(7)), "clear");
}

}  // namespace
