// Vantorix.Cef end to end: navigations that end without a document, and start
// conditions that the navigation timeout cuts short.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/conversion.h"
#include "tests/support/fixture_server.h"
#include "tests/support/pdf_tools.h"
#include "tests/support/process.h"
#include "tests/support/request_log.h"

using namespace vtrx_test;
using nlohmann::json;

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }


// A page that loads, then navigates to `to`. It sets the awaited window.status once
// the server has seen the request for `seen` (at once when `seen` is empty), and
// stops its own loading first when asked: the navigation starts while the pipeline
// waits, whatever the machine's speed.
std::string NavigatesAfterLoad(const std::string& to, const std::string& seen, bool stop) {
  return HtmlPage("<p>FIRST DOCUMENT</p><script>onload = () => setTimeout(async () => {"
              "location.href = '" + to + "';"
              "while ('" + seen + "' && !(await (await fetch('/__log')).text()).includes('" + seen + "'))"
              "  await new Promise((r) => setTimeout(r, 20));" +
              (stop ? "window.stop();" : "") + "window.status = 'ready';}, 0);</script>");
}

// One navigation ending: the target, whether the default timeouts are on (else both
// are off, so that only the navigation's own end can end the run: a stall is cut by
// the test's own limit), the navigation mode, and a request the server must have seen.
struct Ending {
  std::string name, target;
  bool timeouts;
  bool direct;
  std::string seen;
};

class NavigationEndToEnd : public ::testing::Test {
 protected:
  Conversion Run(const Ending& c) {
    server_.ClearLog();
    json settings = {{"windowStatus", "ready"}, {"conversionDelay", 0}};
    if (!c.timeouts) settings.update({{"navigationTimeout", 0}, {"printTimeout", 0}});
    Conversion r = box_.Run(server_.Url(c.target), settings.dump(), "out.pdf", {"--verbose"},
                            {std::string("VANTORIX_DIRECT_NAVIGATION=") + (c.direct ? "1" : "0")});
    if (!c.seen.empty()) {
      EXPECT_FALSE(RequestsTo(server_, c.seen).empty()) << server_.RequestLog();
    }
    EXPECT_FALSE(r.Leftovers());
    return r;
  }

  FixtureServer server_;
  ConversionSandbox box_;
};

// A navigation after the load that ends without committing leaves the document that
// is there, and that document is printed.
TEST_F(NavigationEndToEnd, ANavigationAfterLoadThatGivesNoDocumentLeavesThePageToPrint) {
  const std::vector<Ending> cases = {
      {"204", NavigatesAfterLoad("/nodoc", "/nodoc", false), false, true, "/nodoc"},
      {"204, timeouts on", NavigatesAfterLoad("/nodoc", "/nodoc", false), true, true, "/nodoc"},
      {"download", NavigatesAfterLoad("/nodoc?kind=download", "/nodoc", false), false, true, "/nodoc"},
      // The answer takes long: the run notices the pending navigation and stops, and
      // restarts on the same document when loading has stopped.
      {"slow 204", NavigatesAfterLoad("/nodoc?ms=1500", "/nodoc", false), false, true, "/nodoc"},
      {"aborted", NavigatesAfterLoad("/hang", "/hang", true), false, true, "/hang"},
      {"scheme nothing opens", NavigatesAfterLoad("mailto:someone@example.org", "", false), false, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conversion r = Run(c);
    ASSERT_TRUE(r.Succeeded()) << r.Log();
    EXPECT_TRUE(Contains(PdfText(r.output), "FIRST DOCUMENT")) << PdfText(r.output);
  }
}

// A target that never gives a document fails at once, with the URL that gave none.
TEST_F(NavigationEndToEnd, ATargetThatGivesNoDocumentFailsAtOnce) {
  struct Case {
    Ending ending;
    std::string failed;
  };
  const std::string nodoc = server_.Url("/nodoc");
  const std::string leaves =
      HtmlPage("<p>FIRST DOCUMENT</p><script>location.href = '/nodoc';</script><img src='/slow?ms=300'>");
  const std::vector<Case> cases = {
      {{"204", "/nodoc", false, true, "/nodoc"}, nodoc},
      {{"204, preload, timeouts on", "/nodoc", true, false, "/nodoc"}, nodoc},
      {{"download", "/nodoc?kind=download", false, true, "/nodoc"}, nodoc + "?kind=download"},
      {{"redirect to a 204", "/redirect?to=/nodoc", false, true, "/nodoc"}, nodoc},
      {{"leaves for a 204 before its load", leaves, false, true, "/nodoc"}, nodoc},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ending.name);
    Conversion r = Run(c.ending);
    const std::string message = "Navigation to " + c.failed + " returned no document";
    EXPECT_EQ(r.result.exit_code, 1) << r.Log();
    EXPECT_TRUE(Contains(r.result.out, "ERROR: [PdfClient] " + message)) << r.Log();
    EXPECT_TRUE(Contains(ReadFile(r.json_path), message)) << ReadFile(r.json_path);
    EXPECT_FALSE(FileExists(r.output));
  }
}

// The page never sets the awaited status and keeps its main thread busy, so every
// DevTools call takes a while: the navigation timeout renders the page, and the
// status poll must not go on beside the pipeline (its calls would take the place of
// the pipeline's own). No watchdog: a stall would only end at the test's limit.
TEST_F(NavigationEndToEnd, TheNavigationTimeoutEndsTheStatusPoll) {
  const std::string busy = HtmlPage(
      "<p>PAGE AS IT IS</p><script>setInterval(() => { const t = Date.now(); while (Date.now() - t < 150) {} }, 10);"
      "</script>");
  const json settings = {{"windowStatus", "never"}, {"renderOnTimeout", true}, {"navigationTimeout", 10000},
                         {"printTimeout", 0}, {"conversionDelay", 0}};
  Conversion r = box_.Run(server_.Url(busy), settings.dump(), "out.pdf", {"--verbose"});
  ASSERT_TRUE(r.Succeeded()) << r.Log();
  EXPECT_TRUE(Contains(r.result.out, "renderOnTimeout is set, rendering the page as it is.")) << r.Log();
  EXPECT_FALSE(Contains(r.result.out, "window.status matched")) << r.Log();
  EXPECT_TRUE(Contains(PdfText(r.output), "PAGE AS IT IS")) << PdfText(r.output);
  EXPECT_FALSE(r.Leftovers());
}

}  // namespace
