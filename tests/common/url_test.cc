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
