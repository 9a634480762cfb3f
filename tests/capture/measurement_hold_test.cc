// While a short page is measured its observers and size events are held: the page hears
// what it would hear in Chromium's own print, whatever it does with its own events and
// built-ins, and a measurement that has been read is used. A print ends with the page in its
// window, as Chromium's own does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/capture/capture_checks.h"
#include "tests/support/conversion.h"
#include "tests/support/fixture_server.h"
#include "tests/support/pdf_tools.h"

using namespace vtrx_test;
using vtrx_capture::Contains;
using vtrx_capture::ReadJson;

namespace {

// The line the page writes into its text as it is printed.
std::string Verdict(const std::string& pdf) {
  const std::string text = PdfText(pdf);
  const size_t at = text.find("VERDICT");
  if (at == std::string::npos) return "no verdict in: " + text;
  const size_t end = text.find('\n', at);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

class MeasurementHoldTest : public ::testing::Test {
 protected:
  Conversion Convert(const std::string& page, const std::string& config = R"({"conversionDelay": 0, "verbose": true})") {
    return box_.Run(server_.Url("/hold/" + page), config, "out.pdf");
  }

  // The same page printed by Chromium itself, headless, as it prints right after load.
  std::string ChromiumVerdict(const std::string& page) {
    const char* custom = std::getenv("VANTORIX_CHROMIUM");
    const std::string chromium = custom && *custom ? custom : "/usr/lib/chromium/chromium-headless-shell";
    const std::string pdf = box_.Path("chromium-" + std::to_string(++prints_) + ".pdf");
    const CommandResult r =
        RunCommand({chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                    "--disable-background-networking", "--disable-component-update",
                    "--user-data-dir=" + box_.Path("profile-" + std::to_string(prints_)), "--no-pdf-header-footer",
                    "--print-to-pdf=" + pdf, server_.Url("/hold/" + page)},
                   {}, 180000);
    if (r.exit_code != 0) return "Chromium failed: " + r.out + r.err;
    return Verdict(pdf);
  }

  FixtureServer server_;
  ConversionSandbox box_;
  int prints_ = 0;
};

TEST_F(MeasurementHoldTest, ThePageHearsWhatChromiumsOwnPrintTellsIt) {
  struct Case {
    std::string page, expected;
  };
  const std::vector<Case> cases = {
      // Events the page sends itself, at load and before it is printed, all reach it.
      {"dispatched.html", "VERDICT window 2 onresize 2 viewport 2 media 2 legacy 2"},
      // Each banner is counted once, whether the page hears it or reads its queue.
      {"impressions.html", "VERDICT impressions 2"},
      // A progress bar filling when the page is measured goes on filling.
      {"transition.html", "VERDICT running 1 cancelled 0 part way"},
      // Transitions declared in rules of every kind, inline and in a component start none.
      {"transitions.html", "VERDICT started 0 heard 0"},
      // A page that broke or replaced what the measurement might call never sees it.
      {"hostile.html?weakref", "VERDICT tiny 0 errors none"},
      {"hostile.html?apply", "VERDICT tiny 0 errors none"},
      {"hostile.html?globals", "VERDICT tiny 0 errors none"},
      {"hostile.html?getter", "VERDICT tiny 0 errors none"},
      // A report that writes its document anew once loaded keeps the hold.
      {"rewritten.html", "VERDICT intersection 0 resize 0 media 0 size 0"},
      // Any event type is the page's own; a frame's addEventListener guards a list too; the
      // page finds no name of the engine's but the counters.
      {"channel.html", "VERDICT own 4 cancelled false media 0 names 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    Conversion run = Convert(c.page);
    ASSERT_TRUE(run.Succeeded()) << run.Log();
    EXPECT_EQ(Verdict(run.output), c.expected) << run.Log();
    EXPECT_EQ(ChromiumVerdict(c.page), c.expected);
    // The hostile pages' observer works, and heard its target once (Chromium's own print
    // comes before it hears anything).
    if (c.page.rfind("hostile", 0) == 0) {
      EXPECT_TRUE(Contains(PdfText(run.output), "HEARD 1")) << PdfText(run.output);
    }
    // Each is short: its sheet was trimmed by a measurement that held.
    const PdfInfo info = ReadPdfInfo(run.output);
    EXPECT_EQ(info.pages, 1);
    EXPECT_LT(info.height_pt, 200) << run.Log();
  }
}

TEST_F(MeasurementHoldTest, APngTakenBeyondItsWindowShowsThePageNoViewOfItsOwn) {
  // The hero follows its window, so the shot is taken in the window and beyond it: the
  // views Chromium lays the page out in for that are not the page's to hear.
  Conversion run = Convert("window_png.html", R"({"conversionDelay": 0, "verbose": true, "outputFormat": "png"})");
  ASSERT_TRUE(run.Succeeded()) << run.Log();
  ASSERT_TRUE(Contains(run.Log(), "capturing it in a 800px window")) << run.Log();
  const std::string json = ReadFile(run.json_path);
  EXPECT_FALSE(Contains(json, "SMALL")) << json;
  EXPECT_EQ(ChromiumVerdict("window_png.html"), "VERDICT small 0");
}

// A bar tied to the window whose transition is given where a sheet of the document does not
// simply beat it: in a shadow tree (a closed one on a div, a section or a custom element,
// nested too), important in a layer, by a namespaced rule, in a sheet whose rules cannot be
// read, in a style tag's sheet filled through the CSSOM, or in a constructed sheet. The sheet
// is trimmed as for the same bar without a transition, and the page hears none, as in
// Chromium's own print. Where no sheet of the engine's can beat it (important in a style
// attribute, or in a layer without a name), the page is not measured in other views: it
// starts none, and keeps its window's height.
TEST_F(MeasurementHoldTest, ATransitionGivenAnyWayStartsNoneWhileThePageIsMeasured) {
  const std::string none = "VERDICT started 0 heard 0";
  Conversion twin = Convert("given_transitions.html?none");
  ASSERT_TRUE(twin.Succeeded()) << twin.Log();
  const double trimmed = ReadPdfInfo(twin.output).height_pt;
  ASSERT_LT(trimmed, 200) << twin.Log();
  struct Case {
    std::string way;
    bool measured;
  };
  const std::vector<Case> cases = {
      {"open", true},      {"nested", true},    {"closed", true}, {"closed-component", true}, {"closed-nested", true},
      {"closed-section", true}, {"cssom", true},  {"adopted", true}, {"adopted-closed", true},
      {"layer", true},     {"imported-layer", true}, {"namespace", true}, {"elsewhere", true},
      {"inline", false},   {"anonymous-layer", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.way);
    const std::string page = "given_transitions.html?" + c.way;
    Conversion run = Convert(page);
    ASSERT_TRUE(run.Succeeded()) << run.Log();
    EXPECT_EQ(Verdict(run.output), none) << run.Log();
    EXPECT_EQ(ChromiumVerdict(page), none);
    const PdfInfo info = ReadPdfInfo(run.output);
    EXPECT_EQ(info.pages, 1);
    const bool unheld = Contains(run.Log(), "no sheet of the engine can turn it off");
    EXPECT_EQ(unheld, !c.measured) << run.Log();
    // A transition started in a shorter view would hold the bar at the window's height.
    if (c.measured) EXPECT_NEAR(info.height_pt, trimmed, 1) << run.Log();
  }
}

// The root, the body and a box in a shadow tree, closed or open, each sized by the window
// and observed, on a sheet trimmed to the content, so that the sheet lays them out otherwise
// than the window. Chromium's own print (its print to PDF, window.print()) ends with the page
// laid out in its window again: at afterprint each box is the size its observer last told
// it, and no notice follows. The page logs what it hears, and at afterprint whether each box
// is as told. A page range has the sheet printed twice (whole, to count its sheets, then the
// range): what the page hears between the two reaches the output JSON whatever the timing;
// after a single print only what arrives before the output JSON does.
TEST_F(MeasurementHoldTest, APrintEndsWithThePageInItsWindowAndTellsItNothingOfTheSheet) {
  for (const std::string root : {"closed", "open"}) {
    for (const bool ranged : {false, true}) {
      SCOPED_TRACE(root + (ranged ? " with a page range" : ""));
      Conversion run = Convert("print_observers.html?" + root, ranged ? R"({"conversionDelay": 0, "verbose": true, "pageRanges": "1"})"
                                                                     : R"({"conversionDelay": 0, "verbose": true})");
      ASSERT_TRUE(run.Succeeded()) << run.Log();
      // The sheet is trimmed to the content, far shorter than the window.
      const PdfInfo info = ReadPdfInfo(run.output);
      EXPECT_EQ(info.pages, 1);
      EXPECT_LT(info.height_pt, 200) << run.Log();
      const nlohmann::json json = ReadJson(run.json_path);
      ASSERT_TRUE(json.is_object() && json["console"].is_array()) << run.Log();
      std::vector<std::string> said;
      std::string all;
      for (const auto& m : json["console"]) {
        said.push_back(m["message"]);
        all += said.back() + "\n";
      }
      const auto at = [&](const std::string& line, size_t from = 0) {
        return std::find(said.begin() + std::min(from, said.size()), said.end(), line) - said.begin();
      };
      const size_t printed = at("event beforeprint");
      const size_t after = at("event afterprint", printed);
      ASSERT_LT(printed, said.size()) << all;
      // Before the print each box was told its size in the window.
      EXPECT_EQ(std::vector<std::string>(said.begin(), said.begin() + printed),
                (std::vector<std::string>{"notice html 1024x1448", "notice body 1024x1448", "notice box 1000x290"}))
          << all;
      // A single print's afterprint may reach the page after the output JSON is written (a
      // busy machine); between two prints it is always there.
      if (!ranged && after == said.size()) continue;
      ASSERT_LT(after, said.size()) << all;
      // After it, the page is in its window: nothing is told of the sheet's layout.
      std::vector<std::string> unlike;
      for (size_t i = after + 1; i < said.size(); ++i) {
        const std::string& line = said[i];
        const bool asTold = line.rfind("at afterprint ", 0) == 0 && line.size() > 8 &&
                            line.compare(line.size() - 8, 8, " as told") == 0;
        if (!asTold && line != "event beforeprint" && line != "event afterprint") unlike.push_back(line);
      }
      EXPECT_TRUE(unlike.empty()) << all;
      if (ranged) {
        const size_t again = at("event beforeprint", after);
        ASSERT_LT(again, said.size()) << all;
        EXPECT_EQ(std::vector<std::string>(said.begin() + after + 1, said.begin() + again),
                  (std::vector<std::string>{"at afterprint html as told", "at afterprint body as told",
                                            "at afterprint box as told"}))
            << all;
      }
    }
  }
}

TEST_F(MeasurementHoldTest, AnObserverOfDevicePixelsIsToldEachChangeOfThem) {
  // The box's CSS size stays 100.5 px while its device pixels go 101, 100, 101, 100.
  Conversion run = Convert("device_pixels.html", R"({"conversionDelay": 0, "windowStatus": "told"})");
  ASSERT_TRUE(run.Succeeded()) << run.Log();
  EXPECT_EQ(Verdict(run.output), "VERDICT device pixels 101 100 101 100");
}

TEST_F(MeasurementHoldTest, ManyTargetsAndObserversCostThePageLittle) {
  Conversion run = Convert("unobserve.html");
  ASSERT_TRUE(run.Succeeded()) << run.Log();
  const std::string verdict = Verdict(run.output);
  int observe = -1, unobserve = -1;
  ASSERT_EQ(std::sscanf(verdict.c_str(), "VERDICT observe %d unobserve %d", &observe, &unobserve), 2) << verdict;
  // Unobserving each target costs about what observing it did, not a walk of the others.
  EXPECT_LT(unobserve, 5 * observe + 500) << verdict;
  // The 20,000 observers are held and given back within the measurement's time.
  EXPECT_FALSE(Contains(run.Log(), "was not read in a 1 px view")) << run.Log();
  EXPECT_LT(ReadPdfInfo(run.output).height_pt, 200) << run.Log();
}

TEST_F(MeasurementHoldTest, AMeasurementThatWasReadIsUsedWhileTheDebuggerGoesOff) {
  // Busy in 4 s stretches: the debugger goes off only once the stretch after the
  // measurement is over.
  Conversion run = Convert("busy.html", R"({"conversionDelay": 0, "verbose": true})");
  ASSERT_TRUE(run.Succeeded()) << run.Log();
  EXPECT_FALSE(Contains(run.Log(), "was not read in a 1 px view")) << run.Log();
  const PdfInfo info = ReadPdfInfo(run.output);
  EXPECT_EQ(info.pages, 1);
  EXPECT_LT(info.height_pt, 200) << "the hero collapses and the sheet holds the content:\n" << run.Log();
}

}  // namespace
