// Vantorix.Cef end to end: one real conversion per run against the tests' own server.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <dirent.h>
#include <sys/stat.h>
#include <sstream>
#include <thread>

#include "tests/support/conversion.h"
#include "tests/support/fixture_server.h"
#include "tests/support/pdf_tools.h"
#include "tests/support/process.h"

using namespace vtrx_test;

namespace {

const char kFast[] = R"({"conversionDelay": 0})";

class ConversionTest : public ::testing::Test {
 protected:
  FixtureServer server_;
  ConversionSandbox box_;
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(ConversionTest, BannerWithoutArguments) {
  CommandResult r = RunProgram({});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Vantorix.Cef v26.5.0\n");
}

TEST_F(ConversionTest, ConvertsAUrlToAPdf) {
  Conversion c = box_.Run(server_.Url("/hello.html"), "");
  ASSERT_TRUE(c.Succeeded()) << c.Log();
  PdfInfo info = ReadPdfInfo(c.output);
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.pages, 1);
  EXPECT_NEAR(info.width_pt, 595.28, 1.0);
  // A single page is shortened to its content on the plain route.
  EXPECT_LT(info.height_pt, 200);
  EXPECT_TRUE(Contains(PdfText(c.output), "Hello from the fixture"));
  EXPECT_FALSE(FileExists(c.json_path)) << "nothing to report, so no output JSON";
  EXPECT_FALSE(c.Leftovers());
}

TEST_F(ConversionTest, ConvertsALocalFileAndAnHtmlString) {
  const std::string local = std::string(VTRX_SOURCE_DIR) + "/tests/fixtures/program/four_pages.html";
  Conversion file = box_.Run(local, kFast);
  ASSERT_TRUE(file.Succeeded()) << file.Log();
  EXPECT_EQ(ReadPdfInfo(file.output).pages, 4);

  // Without a base URL the string is loaded from a temporary file.
  Conversion plain = box_.Run("", R"({"conversionDelay": 0, "htmlString": "<p>from the string</p>"})");
  ASSERT_TRUE(plain.Succeeded()) << plain.Log();
  EXPECT_TRUE(Contains(PdfText(plain.output), "from the string"));
  EXPECT_FALSE(plain.Leftovers());

  // With an http base URL the string answers that URL, and relative links resolve against it.
  const std::string cfg = R"({"conversionDelay": 0, "htmlString": "<p>served string</p><img src=\"hello.html\">",)"
                          R"("baseUrl": ")" + server_.Url("/base/") + R"("})";
  Conversion served = box_.Run("", cfg);
  ASSERT_TRUE(served.Succeeded()) << served.Log();
  EXPECT_TRUE(Contains(PdfText(served.output), "served string"));
  std::string log = server_.RequestLog();
  EXPECT_TRUE(Contains(log, "\"/base/hello.html\"")) << log;
  EXPECT_FALSE(Contains(log, "\"path\": \"/base/\"")) << "the base URL itself is never fetched";
}

// Folders and files named with what a URL would read otherwise (a space, '#', '?', '%',
// non-ASCII letters): the temporary file of an HTML string, also with local files
// switched off, and a local file given as a path.
TEST_F(ConversionTest, PathsThatAUrlWouldReadOtherwise) {
  const std::string odd = box_.Path("tmp a#b?c%d \xC3\xA9");
  ASSERT_EQ(mkdir(odd.c_str(), 0755), 0);
  const std::string page = odd + "/page #1?%.html";
  WriteFile(page, "<p>from the odd file</p>");
  struct Case {
    std::string name, target, config, text;
  } cases[] = {
      {"HTML string", "", R"({"conversionDelay": 0, "htmlString": "<p>from the string</p>"})", "from the string"},
      {"HTML string, local files off", "",
       R"({"conversionDelay": 0, "htmlString": "<p>from the string</p>", "localFilesEnabled": false})",
       "from the string"},
      {"local file", page, kFast, "from the odd file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Conversion r = box_.Run(c.target, c.config, "out.pdf", {}, {"TMPDIR=" + odd});
    ASSERT_TRUE(r.Succeeded()) << r.Log();
    EXPECT_TRUE(Contains(PdfText(r.output), c.text)) << PdfText(r.output);
    EXPECT_FALSE(r.Leftovers());
  }
}

TEST_F(ConversionTest, StartConditionsWaitForThePage) {
  struct Case {
    std::string name, page, config, expect;
  };
  const std::vector<Case> cases = {
      {"window.status", "/program/status_late.html", R"({"conversionDelay": 0, "windowStatus": "ready \"now\""})",
       "status is ready"},
      {"manual start", "/program/manual_start.html", R"({"conversionDelay": 0, "startupModeManual": true})",
       "started by the page"},
      {"startup script calls start", "/hello.html",
       R"({"conversionDelay": 0, "startupModeManual": true, "startupScript": "vantorix.start();"})",
       "Hello from the fixture"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conversion r = box_.Run(server_.Url(c.page), c.config);
    ASSERT_TRUE(r.Succeeded()) << r.Log();
    EXPECT_TRUE(Contains(PdfText(r.output), c.expect)) << PdfText(r.output);
  }
}

TEST_F(ConversionTest, StartupScriptRunsBeforeThePageInBothNavigationModes) {
  const std::string cfg = R"({"conversionDelay": 0, "startupScript": "window.__fromStartup = 'hello';"})";
  for (const char* direct : {"1", "0"}) {
    SCOPED_TRACE(direct);
    Conversion r = box_.Run(server_.Url("/program/startup_probe.html"), cfg, "out.pdf", {"--verbose"},
                            {std::string("VANTORIX_DIRECT_NAVIGATION=") + direct});
    ASSERT_TRUE(r.Succeeded()) << r.Log();
    EXPECT_TRUE(Contains(r.result.out, std::string("CreateBrowser starting (") +
                                           (direct[0] == '1' ? "direct" : "preload") + ")"));
    EXPECT_TRUE(Contains(PdfText(r.output), "startup says hello")) << PdfText(r.output);
  }
}

TEST_F(ConversionTest, APageThatNavigatesAfterLoadIsPrintedOnItsNewDocument) {
  // The page navigates 100 ms after its load, well inside the conversion delay.
  Conversion r = box_.Run(server_.Url("/program/navigates.html"), R"({"conversionDelay": 3000})", "out.pdf",
                          {"--verbose"});
  ASSERT_TRUE(r.Succeeded()) << r.Log();
  const std::string text = PdfText(r.output);
  EXPECT_TRUE(Contains(text, "SECOND DOCUMENT")) << text;
  EXPECT_FALSE(Contains(text, "FIRST DOCUMENT"));
  EXPECT_TRUE(Contains(r.result.out, "Restarting the print pipeline") ||
              Contains(r.result.out, "The document changed under the print pipeline"))
      << r.Log();
}

// A conversion has no windows: Chromium refuses every popup where it starts, so the
// opener goes on and nothing of the popup loads.
TEST_F(ConversionTest, PopupsAreRefusedAndTheOpenerGoesOn) {
  const char kConfig[] = R"({"conversionDelay": 0, "windowStatus": "done"})";
  for (const char* how : {"opener", "noopener", "later", "link"}) {
    SCOPED_TRACE(how);
    server_.ClearLog();
    Conversion r = box_.Run(server_.Url(std::string("/program/popup.html?") + how), kConfig);
    ASSERT_TRUE(r.Succeeded()) << r.Log();
    const std::string text = PdfText(r.output);
    EXPECT_TRUE(Contains(text, std::string(how) == "link" ? "opener and went on" : "window.open gave null and went on"))
        << text;
    EXPECT_FALSE(Contains(server_.RequestLog(), "popup_target")) << server_.RequestLog();
    EXPECT_FALSE(r.Leftovers());
  }
}

// Nobody is there to answer a dialog: each is answered with OK at once and logged, and
// a page that asks to stay is left.
TEST_F(ConversionTest, DialogsAreAnsweredAtOnceAndLogged) {
  struct Case {
    std::string how, text;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {"load",
       "confirm gave true, prompt gave the default",
       {"[PdfClient] JavaScript alert answered with OK: \"first\\nline\"",
        "[PdfClient] JavaScript confirm answered with OK: \"sure?\"",
        "[PdfClient] JavaScript prompt answered with OK: \"name?\" (default text \"the default\")"}},
      {"later", "went on after the alert", {"[PdfClient] JavaScript alert answered with OK: \"after load\""}},
      {"leave", "left the page that asked to stay", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    Conversion r = box_.Run(server_.Url("/program/dialogs.html?" + c.how),
                            R"({"conversionDelay": 0, "windowStatus": "done"})", "out.pdf",
                            {"--verbose"});
    ASSERT_TRUE(r.Succeeded()) << r.Log();
    EXPECT_TRUE(Contains(PdfText(r.output), c.text)) << PdfText(r.output);
    for (const std::string& line : c.log) EXPECT_TRUE(Contains(r.result.out, line)) << line << "\n" << r.Log();
    EXPECT_FALSE(r.Leftovers());
  }
}

TEST_F(ConversionTest, FailuresEndWithTheirMessageAndExitCode) {
  struct Case {
    std::string name, target, config, message;
  };
  const std::vector<Case> cases = {
      {"404", server_.Url("/status/404"), kFast, "HTTP error 404 Not Found for URL: " + server_.Url("/status/404")},
      {"500", server_.Url("/status/500"), kFast,
       "HTTP error 500 Internal Server Error for URL: " + server_.Url("/status/500")},
      {"no answer", server_.Url("/hang"), R"({"conversionDelay": 0, "navigationTimeout": 1500})",
       "Navigation timeout after 1500ms."},
      {"connection refused", "http://127.0.0.1:9/nothing", kFast, "Load error -"},
      {"page never starts", server_.Url("/hello.html"),
       R"({"conversionDelay": 0, "navigationTimeout": 1500, "startupModeManual": true, "renderOnTimeout": true})",
       "Navigation timeout after 1500ms."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conversion r = box_.Run(c.target, c.config);
    EXPECT_EQ(r.result.exit_code, 1) << r.Log();
    EXPECT_TRUE(Contains(r.result.out, "ERROR: [PdfClient] " + c.message)) << r.Log();
    EXPECT_TRUE(Contains(r.result.out, "ERROR: [main] Conversion failed. Elapsed: ")) << r.Log();
    EXPECT_FALSE(Contains(r.result.out, "Conversion completed successfully"));
    // A failed run always reports its error in the output JSON.
    EXPECT_TRUE(Contains(ReadFile(r.json_path), "\"error\": \"" + c.message.substr(0, 20))) << ReadFile(r.json_path);
    EXPECT_FALSE(r.Leftovers());
  }
}

TEST_F(ConversionTest, RenderOnTimeoutPrintsThePageAsItIs) {
  // The page commits but an image of it never answers: its load never ends. The timeout
  // leaves a slow machine time to show the page before it is printed as it is.
  const std::string cfg = R"({"conversionDelay": 0, "navigationTimeout": 15000, "renderOnTimeout": true})";
  Conversion r = box_.Run(server_.Url("/html?body=%3Cp%3Epartial%20page%3C%2Fp%3E%3Cimg%20src%3D%22%2Fhang%22%3E"), cfg,
                          "out.pdf", {"--verbose"});
  ASSERT_TRUE(r.Succeeded()) << r.Log();
  EXPECT_TRUE(Contains(r.result.out, "renderOnTimeout is set, rendering the page as it is."));
  EXPECT_TRUE(Contains(PdfText(r.output), "partial page"));
  EXPECT_FALSE(r.Leftovers());
}

TEST_F(ConversionTest, PrintSettingsReachThePdf) {
  struct Case {
    std::string name, page, config;
    int pages;
    double width, height;
    bool tagged;
  };
  const std::string four = "/program/four_pages.html";
  // A fixed view height without the cut keeps the full paper on these short pages.
  const std::vector<Case> cases = {
      {"letter with margins", four, R"({"conversionDelay": 0, "paperSize": "Letter", "margin": 36, "allowPdfCut": false, "viewportHeight": 800})", 4, 612, 792,
       false},
      {"landscape A5", four, R"({"conversionDelay": 0, "paperSize": "A5", "landscape": true, "allowPdfCut": false, "viewportHeight": 800})", 4, 595.28, 419.53,
       false},
      {"tagged", four, R"({"conversionDelay": 0, "tagged": true, "allowPdfCut": false, "viewportHeight": 800})", 4, 595.28, 841.89, true},
      {"page ranges", four, R"({"conversionDelay": 0, "pageRanges": "2-3", "allowPdfCut": false, "viewportHeight": 800})", 2, 595.28, 841.89, false},
      {"scale keeps one page", "/hello.html", R"({"conversionDelay": 0, "scale": 150, "allowPdfCut": false,)"
                                              R"( "viewportHeight": 600})", 1, 595.28, 841.89, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conversion r = box_.Run(server_.Url(c.page), c.config);
    ASSERT_TRUE(r.Succeeded()) << r.Log();
    PdfInfo info = ReadPdfInfo(r.output);
    EXPECT_EQ(info.pages, c.pages);
    // Chromium rounds the sheet to its own device units: within 2 pt.
    EXPECT_NEAR(info.width_pt, c.width, 2.0);
    EXPECT_NEAR(info.height_pt, c.height, 2.0);
    EXPECT_EQ(info.tagged, c.tagged);
  }
  // A page range Chromium refuses fails the conversion; no file is left.
  Conversion bad = box_.Run(server_.Url(four), R"({"conversionDelay": 0, "pageRanges": "9-12"})");
  EXPECT_EQ(bad.result.exit_code, 1);
  EXPECT_TRUE(Contains(bad.result.out, "ERROR: [PdfClient] PrintToPDF failed for: " + bad.output)) << bad.Log();
}

TEST_F(ConversionTest, CustomCssAndPostLoadingScriptChangeThePrintedPage) {
  const std::string cfg = R"({"conversionDelay": 0,)"
                          R"( "customCSS": "h1 { display: none; }\np::after { content: \" with css\"; }",)"
                          R"( "postLoadingScript": "document.body.insertAdjacentHTML('beforeend', '<p>added \"later\"</p>');"})";
  Conversion r = box_.Run(server_.Url("/hello.html"), cfg);
  ASSERT_TRUE(r.Succeeded()) << r.Log();
  const std::string text = PdfText(r.output);
  EXPECT_FALSE(Contains(text, "Hello from the fixture")) << text;
  EXPECT_TRUE(Contains(text, "One plain page. with css")) << text;
  EXPECT_TRUE(Contains(text, "added \"later\"")) << text;
}

// The process ids of pid's descendants whose command line contains text.
std::vector<pid_t> Descendants(pid_t root, const std::string& text) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> cmd;
  DIR* d = opendir("/proc");
  while (dirent* e = d ? readdir(d) : nullptr) {
    pid_t p = atoi(e->d_name);
    if (p <= 0) continue;
    const std::string line = ReadProcFile(std::string("/proc/") + e->d_name + "/stat");
    size_t rp = line.rfind(')');
    if (rp == std::string::npos) continue;
    std::istringstream rest(line.substr(rp + 2));
    char state;
    pid_t pp;
    rest >> state >> pp;
    parent[p] = pp;
    cmd[p] = ReadProcFile(std::string("/proc/") + e->d_name + "/cmdline");
  }
  if (d) closedir(d);
  std::vector<pid_t> out;
  for (auto& [p, pp] : parent) {
    for (pid_t a = pp; a > 1 && parent.count(a); a = parent[a])
      if (a == root) {
        if (cmd[p].find(text) != std::string::npos) out.push_back(p);
        break;
      }
  }
  return out;
}

TEST_F(ConversionTest, ACrashedRendererFailsTheConversion) {
  // The page never starts the conversion. Once it has been asked for, the program's
  // renderers are killed, again and again should the page's not be up yet, until the run ends.
  std::atomic<bool> ended{false};
  std::jthread killer([&] {
    while (!ended && !Contains(server_.RequestLog(), "\"/hello.html\""))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    while (!ended) {
      for (pid_t p : Descendants(getpid(), "Vantorix.Cef"))
        for (pid_t r : Descendants(p, "--type=renderer")) kill(r, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  Conversion r = box_.Run(server_.Url("/hello.html"), R"({"conversionDelay": 0, "startupModeManual": true})");
  ended = true;
  killer.join();
  EXPECT_EQ(r.result.exit_code, 1);
  EXPECT_TRUE(Contains(r.result.out, "ERROR: [PdfClient] Renderer process crashed (status=")) << r.Log();
  EXPECT_FALSE(r.Leftovers());
}

}  // namespace
