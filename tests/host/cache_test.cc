// The slots' request contexts through the real library: what a request finds of
// the one before it in the same slot, by HTTP cache mode.
#include "tests/host/host_fixture.h"
#include "tests/support/pdf_tools.h"

using namespace vtrx_test;

namespace {

// The fixture page prints what it found of an earlier conversion, then leaves a
// cookie and local storage behind, and uses a stylesheet the browser may cache.
const char kStatePage[] = "/host/state.html";
const char kNothingLeft[] = "cookie none storage none";

TEST_F(HostTest, ModeClearLeavesTheNextRequestNothing) {
  Start(1);
  std::vector<std::unique_ptr<HostRequest>> requests;
  for (int i = 0; i < 3; ++i) {
    requests.push_back(std::make_unique<HostRequest>(Config(kStatePage)));
    ASSERT_EQ(requests.back()->Convert(lib_), 0) << requests.back()->LogText();
  }
  for (auto& r : requests) {
    EXPECT_TRUE(Contains(PdfText(r->OutputPath()), kNothingLeft)) << PdfText(r->OutputPath());
    EXPECT_FALSE(Contains(r->LogText(), "[host] HTTP cache")) << "mode clear says nothing about the cache";
    EXPECT_FALSE(Contains(r->LogText(), "failed;")) << "every clearing step succeeded: " << r->LogText();
  }
  EXPECT_EQ(ServerHits("/cached"), 3) << "the HTTP cache was emptied after each request";
  EXPECT_FALSE(Contains(server_.RequestLog(), "vtrxState=kept")) << "no cookie reached a later request";
  ShutdownLeavesNoChromium();
}

TEST_F(HostTest, ModeAllKeepsTheCacheOfTheSlotButNeverCookiesOrStorage) {
  Start(1, {{"VTRX_HOST_HTTP_CACHE", "all"}});
  HostRequest first(Config(kStatePage));
  ASSERT_EQ(first.Convert(lib_), 0) << first.LogText();
  EXPECT_TRUE(Contains(first.LogText(), "[host] HTTP cache all: slot 0 cold.")) << first.LogText();

  HostRequest second(Config(kStatePage));
  ASSERT_EQ(second.Convert(lib_), 0) << second.LogText();
  EXPECT_TRUE(Contains(second.LogText(), "[host] HTTP cache all: slot 0 warm.")) << second.LogText();
  EXPECT_EQ(ServerHits("/cached"), 1) << "the second request found the stylesheet in the slot's cache";
  EXPECT_TRUE(Contains(PdfText(second.OutputPath()), kNothingLeft)) << PdfText(second.OutputPath());

  // A request header forces clear: the slot's cache is not handed to it.
  HostRequest withHeader(Config(kStatePage, R"(, "httpRequestHeaders": {"X-Probe": "1"})"));
  ASSERT_EQ(withHeader.Convert(lib_), 0) << withHeader.LogText();
  const std::string log = withHeader.LogText();
  EXPECT_TRUE(Contains(log, "[host] HTTP cache all requested; the conversion carries credentials, cookies, headers, "
                            "POST fields or a login page, so it runs as clear."))
      << log;
  EXPECT_TRUE(Contains(log, "[host] HTTP cache clear: slot 0 held a all cache - fresh context.")) << log;
  EXPECT_EQ(ServerHits("/cached"), 2);
  EXPECT_TRUE(Contains(PdfText(withHeader.OutputPath()), kNothingLeft));

  // After a clear request the slot holds nothing.
  HostRequest after(Config(kStatePage));
  ASSERT_EQ(after.Convert(lib_), 0);
  EXPECT_TRUE(Contains(after.LogText(), "[host] HTTP cache all: slot 0 cold.")) << after.LogText();
  EXPECT_EQ(ServerHits("/cached"), 3);
  EXPECT_FALSE(Contains(server_.RequestLog(), "vtrxState=kept"));
  ShutdownLeavesNoChromium();
}

TEST_F(HostTest, CredentialsOfOneRequestDoNotLetTheNextOneIn) {
  Start(1, {{"VTRX_HOST_HTTP_CACHE", "all"}});
  HostRequest given(Config("/auth/page?cred=user:pass", R"(, "username": "user", "password": "pass")"));
  ASSERT_EQ(given.Convert(lib_), 0) << given.LogText();
  EXPECT_TRUE(Contains(PdfText(given.OutputPath()), "authorised"));
  HostRequest without(Config("/auth/page?cred=user:pass"));
  EXPECT_EQ(without.Convert(lib_), 1);
  EXPECT_TRUE(Contains(without.OutputJson(), "401")) << without.OutputJson();
  // Credentials given in answer to a challenge: the login page, on another origin than
  // the target, gets no header up front and asks.
  const std::string target = "http://localhost:" + std::to_string(server_.port()) + "/hello.html";
  HostRequest challenged(R"({"url": ")" + target + R"(", "loginPage": ")" + server_.Url("/auth/login?cred=user:pass") +
                         R"(", "username": "user", "password": "pass", "conversionDelay": 0})");
  challenged.Convert(lib_);
  EXPECT_TRUE(Contains(server_.RequestLog(), "Basic dXNlcjpwYXNz")) << "the challenge was answered";
  HostRequest afterChallenge(Config("/auth/login?cred=user:pass"));
  EXPECT_EQ(afterChallenge.Convert(lib_), 1) << challenged.LogText();
  EXPECT_TRUE(Contains(afterChallenge.OutputJson(), "401")) << afterChallenge.OutputJson();

  // Credentials in the URL itself are not kept for the next request either.
  const std::string withUser = "http://user:pass@" + server_.Url("/auth/page?cred=user:pass").substr(7);
  HostRequest inUrl(R"({"url": ")" + withUser + R"(", "conversionDelay": 0})");
  ASSERT_EQ(inUrl.Convert(lib_), 0) << inUrl.LogText();
  EXPECT_TRUE(Contains(PdfText(inUrl.OutputPath()), "authorised"));
  HostRequest afterUrl(Config("/auth/page?cred=user:pass"));
  EXPECT_EQ(afterUrl.Convert(lib_), 1);
  EXPECT_TRUE(Contains(afterUrl.OutputJson(), "401")) << afterUrl.OutputJson();
  ShutdownLeavesNoChromium();
}

TEST_F(HostTest, TheCacheModeListRotatesOverRequestsAndAnotherModeGetsAFreshContext) {
  // The second entry has a space before its name: not valid, so that request keeps
  // its configured mode (clear).
  Start(1, {{"VTRX_HOST_HTTP_CACHE", "thirdParty, all,all"}});
  const char* expected[] = {
      "[host] HTTP cache thirdParty: slot 0 cold.",
      "[host] HTTP cache clear: slot 0 held a thirdParty cache - fresh context.",
      "[host] HTTP cache all: slot 0 cold.",
      "[host] HTTP cache thirdParty: slot 0 held a all cache - fresh context.",
  };
  for (const char* line : expected) {
    HostRequest r(Config("/hello.html"));
    ASSERT_EQ(r.Convert(lib_), 0) << r.LogText();
    EXPECT_TRUE(Contains(r.LogText(), line)) << r.LogText();
  }
  ShutdownLeavesNoChromium();
}

}  // namespace
