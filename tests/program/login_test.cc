// Vantorix.Cef end to end: a login form filled before the target, POST fields sent
// to the target, and offline mode.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>

#include "tests/support/conversion.h"
#include "tests/support/fixture_server.h"
#include "tests/support/pdf_tools.h"
#include "tests/support/process.h"
#include "tests/support/request_log.h"

using namespace vtrx_test;
using nlohmann::json;

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }


// An application/x-www-form-urlencoded body as its fields, in order.
std::vector<std::pair<std::string, std::string>> FormFields(const std::string& body) {
  auto decode = [](const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '+') {
        out += ' ';
      } else if (s[i] == '%' && i + 2 < s.size()) {
        out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += s[i];
      }
    }
    return out;
  };
  std::vector<std::pair<std::string, std::string>> fields;
  std::istringstream in(body);
  for (std::string part; std::getline(in, part, '&');) {
    const size_t eq = part.find('=');
    fields.emplace_back(decode(part.substr(0, eq)), eq == std::string::npos ? "" : decode(part.substr(eq + 1)));
  }
  return fields;
}

// The elapsed milliseconds of the first log line that contains the text; -1 when none does.
long LineTime(const std::string& log, const std::string& text) {
  const size_t at = log.find(text);
  if (at == std::string::npos) return -1;
  const size_t start = log.rfind("[+", at);
  if (start == std::string::npos) return -1;
  return std::stol(log.substr(start + 2));
}

// User name and password with what needs escaping in a page script; the -u7 and
// -p7 tails must never reach a log.
const char kUser[] = "al\"ice\\ \xC3\xA9</script>-u7";
const char kPassword[] = "pw'\"\\</script>\xC3\xA9-p7";

// The delay after the fill that leaves a submitted sign-in's navigation the time to
// start on a loaded machine, where it can take longer than the engine's own 300 ms:
// past them the engine goes on to the target, and the sign-in is cut off.
constexpr int kSubmitStartMs = 5000;

class LoginEndToEnd : public ::testing::Test {
 protected:
  // Settings of a login on one of the fixture's sign-in pages. Every run has direct
  // navigation configured: a login, POST fields or offline mode alone make it preload.
  json Login(const std::string& page) const {
    return {{"conversionDelay", 0},
            {"directNavigation", true},
            {"loginPage", server_.Url("/login/" + page)},
            {"loginUsernameSelector", "input[name=\"user\"]"},
            {"loginPasswordSelector", "#user ~ input"},
            {"loginSubmitSelector", ".go"},
            {"loginUsername", kUser},
            {"loginPassword", kPassword}};
  }
  Conversion Run(const std::string& target, const json& settings) {
    return box_.Run(target, settings.dump(), "out.pdf", {"--verbose", "--lf=" + box_.Path("run.log")},
                    {"VANTORIX_DIRECT_NAVIGATION=1"});
  }

  FixtureServer server_;
  ConversionSandbox box_;
};

TEST_F(LoginEndToEnd, TheLoginFormIsFilledAndSubmittedBeforeTheTarget) {
  struct Case {
    std::string name, page;
    int delayAfter;
    std::string log;  // what shows that the login's own navigation was waited for
  };
  const std::vector<Case> cases = {
      {"form that answers at once", "form.html", kSubmitStartMs,
       "[PdfClient] Ignoring post-submit navigation to: " + server_.Url("/login/welcome.html") +
           " (still waiting for DoLoginNavigate to target the real URL)."},
      // The answer takes longer than the delay after the fill: the target waits for the
      // login's navigation to end, and does not cut it off.
      {"form answered after 7 s", "slow.html", kSubmitStartMs,
       "[PdfClient] The login's own navigation is still loading - waiting for it before navigating to the target."},
  };
  const std::string target = server_.Url("/login/private");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.ClearLog();
    json settings = Login(c.page);
    settings["loginDelayAfter"] = c.delayAfter;
    Conversion r = Run(target, settings);
    ASSERT_TRUE(r.Succeeded()) << r.Log();
    EXPECT_TRUE(Contains(PdfText(r.output), "PRIVATE CONTENT for al\"ice\\ \xC3\xA9</script>-u7")) << PdfText(r.output);

    // The fields got the values exactly, the submit went out before the target was
    // asked for, and the target was asked for once, with the session.
    std::vector<json> submits = RequestsTo(server_, "/login/submit");
    ASSERT_EQ(submits.size(), 1u) << server_.RequestLog();
    const std::vector<std::pair<std::string, std::string>> sent = {{"user", kUser}, {"pass", kPassword}};
    EXPECT_EQ(FormFields(submits[0]["body"]), sent);
    std::vector<json> targets = RequestsTo(server_, "/login/private");
    ASSERT_EQ(targets.size(), 1u) << server_.RequestLog();
    EXPECT_TRUE(Contains(Header(targets[0], "Cookie"), "vtrx_session=")) << targets[0].dump();
    const std::string log = server_.RequestLog();
    EXPECT_LT(log.find("\"/login/submit"), log.find("\"/login/private\""));

    const std::string& out = r.result.out;
    EXPECT_TRUE(Contains(out, "[main] CreateBrowser starting (preload)...")) << out;
    EXPECT_TRUE(Contains(out, c.log)) << out;
    // The steps in their order.
    long previous = -1;
    for (const std::string& step : {"[PdfClient] Preload complete, navigating to login page: " + server_.Url("/login/"),
                                    std::string("[PdfClient] Login page loaded (HTTP 200), filling credentials..."),
                                    std::string("[PdfClient] Executing login fill script."),
                                    "[PdfClient] Login complete, navigating to: " + target,
                                    std::string("[PdfClient] Page loaded (HTTP 200).")}) {
      const size_t at = out.find(step);
      ASSERT_NE(at, std::string::npos) << step << "\n" << out;
      EXPECT_GT(static_cast<long>(at), previous) << step;
      previous = static_cast<long>(at);
    }
    const std::string everything = out + r.result.err + ReadFile(box_.Path("run.log"));
    for (const char* secret : {"-u7", "-p7"}) EXPECT_FALSE(Contains(everything, secret)) << secret;
    EXPECT_FALSE(r.Leftovers());
  }
}

// Nothing reads the login's answer: the delays decide whether the form is found
// and whether its answer has come when the target is loaded, and a login that
// does nothing leaves the target to show what it shows.
TEST_F(LoginEndToEnd, TheDelaysAndALoginThatFindsNothing) {
  struct Case {
    std::string name;
    json settings;
    bool signedIn;    // the target shows the private content
    bool submitted;   // the sign-in reached the server
    long fillAfter;   // at least this long from the login page's load end to the fill
    long targetAfter; // at least this long from the fill to the target's navigation
  };
  auto with = [](json settings, const json& more) {
    settings.update(more);
    return settings;
  };
  const std::vector<Case> cases = {
      // The form is built 2 s after the page has loaded: seconds either side of the fill.
      {"form not there yet", with(Login("late.html"), {{"loginDelayBefore", 0}}), false, false, 0, 300},
      {"waited for the form",
       with(Login("late.html"), {{"loginDelayBefore", 4000}, {"loginDelayAfter", kSubmitStartMs}}), true, true, 4000,
       0},
      // The sign-in goes out by fetch and is answered after 1.5 s; the page never navigates.
      {"answer not waited for", with(Login("fetch.html"), {{"loginDelayAfter", 0}}), false, true, 0, 300},
      {"answer waited for", with(Login("fetch.html"), {{"loginDelayAfter", 3000}}), true, true, 0, 3000},
      {"selectors that match nothing",
       with(Login("form.html"),
            {{"loginUsernameSelector", "#nope"}, {"loginPasswordSelector", ".nope"}, {"loginSubmitSelector", "a[x]"}}),
       false, false, 0, 300},
      {"no selectors at all",
       with(Login("form.html"),
            {{"loginUsernameSelector", ""}, {"loginPasswordSelector", ""}, {"loginSubmitSelector", ""}}),
       false, false, 0, 300},
  };
  const std::string target = server_.Url("/login/private");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.ClearLog();
    Conversion r = Run(target, c.settings);
    ASSERT_TRUE(r.Succeeded()) << r.Log();
    EXPECT_TRUE(Contains(PdfText(r.output), c.signedIn ? "PRIVATE CONTENT for" : "NOT LOGGED IN")) << PdfText(r.output);
    EXPECT_EQ(RequestsTo(server_, "/login/submit").empty(), !c.submitted) << server_.RequestLog();
    EXPECT_EQ(RequestsTo(server_, "/login/private").size(), 1u) << server_.RequestLog();

    const std::string& out = r.result.out;
    const long loaded = LineTime(out, "[PdfClient] Login page loaded (HTTP 200)");
    const long filled = LineTime(out, "[PdfClient] Executing login fill script.");
    const long navigated = LineTime(out, "[PdfClient] Login complete, navigating to: " + target);
    ASSERT_TRUE(loaded >= 0 && filled >= 0 && navigated >= 0) << out;
    EXPECT_GE(filled - loaded, c.fillAfter) << out;
    EXPECT_GE(navigated - filled, c.targetAfter) << out;
    EXPECT_FALSE(r.Leftovers());
  }
}

// A sign-in that is never answered holds the target back; the navigation timeout
// ends the conversion as a failure. The timeout leaves a slow machine the time to
// get as far as the sign-in, and the delay after the fill the time for the sign-in's
// navigation to start (past the 300 ms the engine gives it, the target is loaded).
TEST_F(LoginEndToEnd, ALoginThatNeverEndsFailsAtTheNavigationTimeout) {
  json settings = Login("hang.html");
  settings.update({{"navigationTimeout", 20000}, {"loginDelayAfter", kSubmitStartMs}});
  Conversion r = Run(server_.Url("/login/private"), settings);
  EXPECT_EQ(r.result.exit_code, 1) << r.Log();
  EXPECT_TRUE(Contains(r.result.out, "[PdfClient] The login's own navigation is still loading - waiting for it"))
      << r.Log();
  EXPECT_TRUE(Contains(r.result.out, "ERROR: [PdfClient] Navigation timeout after 20000ms.")) << r.Log();
  EXPECT_FALSE(FileExists(r.output));
  EXPECT_EQ(RequestsTo(server_, "/hang").size(), 1u) << server_.RequestLog();
  EXPECT_TRUE(RequestsTo(server_, "/login/private").empty()) << server_.RequestLog();
  EXPECT_FALSE(r.Leftovers());
}

// With renderOnTimeout the timeout prints the login page as it is; stopping its load
// ends the login's own navigation, which must not send the browser on to the target
// under the print. The timeout and the delay after the fill leave a slow machine its
// time, as above.
TEST_F(LoginEndToEnd, RenderOnTimeoutPrintsTheLoginAsItIs) {
  json settings = Login("hang.html");
  settings.update({{"navigationTimeout", 20000}, {"loginDelayAfter", kSubmitStartMs}, {"renderOnTimeout", true}});
  Conversion r = Run(server_.Url("/login/private"), settings);
  ASSERT_TRUE(r.Succeeded()) << r.Log();
  EXPECT_TRUE(Contains(r.result.out, "[PdfClient] The login's own navigation is still loading - waiting for it"))
      << r.Log();
  EXPECT_TRUE(Contains(r.result.out, "renderOnTimeout is set, rendering the page as it is.")) << r.Log();
  EXPECT_TRUE(Contains(PdfText(r.output), "Sign in")) << PdfText(r.output);
  EXPECT_EQ(RequestsTo(server_, "/hang").size(), 1u) << server_.RequestLog();
  EXPECT_TRUE(RequestsTo(server_, "/login/private").empty()) << server_.RequestLog();
  EXPECT_FALSE(r.Leftovers());
}

TEST_F(LoginEndToEnd, PostFieldsReachTheTarget) {
  // Names in ascending order; a value with what needs escaping in a page script, and
  // a field named like the form's own submit method.
  const std::string tricky = "x\"y\\z'</script><b>\xC3\xA9 \xE4\xB8\xAD-v7";
  const json fields = {{"b", "2"}, {"submit", "go"}, {"a", tricky}};
  const std::vector<std::pair<std::string, std::string>> sent = {{"a", tricky}, {"b", "2"}, {"submit", "go"}};
  struct Case {
    std::string name;
    json settings;
    std::string session;  // what the target shows for the session cookie
  };
  json alone = {{"conversionDelay", 0}, {"directNavigation", true}, {"httpPostFields", fields}};
  json afterLogin = Login("form.html");
  afterLogin.update({{"httpPostFields", fields}, {"loginDelayAfter", kSubmitStartMs}});
  const std::vector<Case> cases = {
      {"without a login", alone, "SESSION none"},
      {"after a login", afterLogin, "SESSION al\"ice\\ \xC3\xA9</script>-u7"},
  };
  const std::string target = server_.Url("/login/echo?q=1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.ClearLog();
    Conversion r = Run(target, c.settings);
    ASSERT_TRUE(r.Succeeded()) << r.Log();

    std::vector<json> posts = RequestsTo(server_, "/login/echo");
    ASSERT_EQ(posts.size(), 1u) << server_.RequestLog();
    EXPECT_EQ(posts[0]["method"], "POST");
    EXPECT_EQ(posts[0]["path"], "/login/echo?q=1");
    EXPECT_EQ(Header(posts[0], "Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(FormFields(posts[0]["body"]), sent) << posts[0]["body"];
    const std::string text = PdfText(r.output);
    EXPECT_TRUE(Contains(text, "METHOD POST")) << text;
    EXPECT_TRUE(Contains(text, c.session)) << text;

    const std::string& out = r.result.out;
    EXPECT_TRUE(Contains(out, "[main] CreateBrowser starting (preload)...")) << out;
    EXPECT_TRUE(Contains(out, "[PdfClient] POST via JS form with 3 field(s).")) << out;
    const std::string everything = out + r.result.err + ReadFile(box_.Path("run.log"));
    for (const char* secret : {"-u7", "-p7", "-v7"}) EXPECT_FALSE(Contains(everything, secret)) << secret;
    EXPECT_FALSE(r.Leftovers());
  }
}

// Offline mode cuts the page off the network: an http target fails, a page of its
// own (an HTML string) converts without its network parts. The same string online
// does reach the server, so the offline case would see a leak.
TEST_F(LoginEndToEnd, OfflineModeKeepsThePageOffTheNetwork) {
  Conversion failed =
      Run(server_.Url("/hello.html"), {{"conversionDelay", 0}, {"directNavigation", true}, {"enableOfflineMode", true}});
  EXPECT_EQ(failed.result.exit_code, 1) << failed.Log();
  EXPECT_TRUE(Contains(failed.result.out, "[main] CreateBrowser starting (preload)...")) << failed.Log();
  EXPECT_TRUE(Contains(failed.result.out, "[PdfClient] Enabling offline mode.")) << failed.Log();
  EXPECT_TRUE(Contains(failed.result.out, "ERROR: [PdfClient] Load error -106 (ERR_INTERNET_DISCONNECTED) for URL: " +
                                              server_.Url("/hello.html")))
      << failed.Log();
  EXPECT_FALSE(FileExists(failed.output));
  EXPECT_TRUE(RequestsTo(server_, "/").empty()) << server_.RequestLog();

  const std::string html = "<p>page of its own</p><img src='" + server_.Url("/requests/dot.svg?net") +
                           "'><iframe src='" + server_.Url("/hello.html?net") + "'></iframe>";
  for (bool offline : {true, false}) {
    SCOPED_TRACE(offline ? "offline" : "online");
    server_.ClearLog();
    Conversion r = Run("", {{"conversionDelay", 300}, {"htmlString", html}, {"enableOfflineMode", offline}});
    ASSERT_TRUE(r.Succeeded()) << r.Log();
    EXPECT_TRUE(Contains(PdfText(r.output), "page of its own"));
    EXPECT_EQ(RequestsTo(server_, "/").size(), offline ? 0u : 2u) << server_.RequestLog();
    EXPECT_TRUE(Contains(r.result.out, std::string("[main] CreateBrowser starting (") +
                                           (offline ? "preload" : "direct") + ")..."))
        << r.Log();
    EXPECT_FALSE(r.Leftovers());
  }
}

}  // namespace
