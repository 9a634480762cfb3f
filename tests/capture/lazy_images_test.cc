// Lazy images end to end: what the probe finds on a page decides between
// eager loading, a scroll run and skipping, reported as "lazyScroll".
#include <gtest/gtest.h>

#include <sstream>

#include "tests/capture/capture_checks.h"
#include "tests/support/conversion.h"
#include "tests/support/fixture_server.h"
#include "tests/support/pdf_tools.h"

using namespace vtrx_test;
using vtrx_capture::Contains;
using vtrx_capture::ReadJson;
using vtrx_capture::ReadPng;

namespace {

// How many images the PDF draws (pdfimages lists one line per drawn image after two header lines).
int PdfImageCount(const std::string& pdf) {
  std::istringstream in(RunCommand({"pdfimages", "-list", pdf}).out);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) ++lines;
  return lines > 2 ? lines - 2 : 0;
}

// Lines of the text that contain part.
int LinesWith(const std::string& text, const std::string& part) {
  std::istringstream in(text);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) n += Contains(line, part);
  return n;
}

// Requests of the log whose path starts with prefix.
int RequestsTo(const std::string& log, const std::string& prefix) { return LinesWith(log, "\"path\": \"" + prefix); }

// The ten pictures of lazy_io_images.html, one at the top of each 600 px slot, drawn in the PNG.
void ExpectTheTenPicturesIn(const std::string& png_path) {
  std::vector<std::pair<int, int>> centres;
  for (int i = 0; i < 10; ++i) centres.push_back({100, 600 * i + 100});
  const auto png = ReadPng(png_path, centres);
  ASSERT_TRUE(png.ok);
  for (int i = 0; i < 10; ++i)
    EXPECT_TRUE(png.pixels[i].Near(0, 160, 80)) << "picture " << i << ": " << png.pixels[i].r << ","
                                                << png.pixels[i].g << "," << png.pixels[i].b;
}

class LazyImagesTest : public ::testing::Test {
 protected:
  FixtureServer server_;
  ConversionSandbox box_;
};

TEST_F(LazyImagesTest, TheProbeChoosesEagerLoadingAScrollRunOrNothing) {
  struct Case {
    std::string name, page, extra, word;
    std::vector<std::string> lines;  // log fragments that must appear
    std::vector<std::string> absent;
  } cases[] = {
      {"nothing can react", "/hello.html", "", "skipped",
       {"[PdfClient] Lazy-image scroll skipped: nothing on the page can react to it (observers 0, scroll listeners 0 "
        "(inert 0), loading=lazy 0, data-src 0, frames 0, scripts 0)"},
       {"Scrolling page"}},
      {"native lazy images only", "/capture/lazy_native.html", "", "eager",
       {"[PdfClient] Lazy-image scroll not needed; loading native lazy images eagerly (observers 0, scroll listeners "
        "0 (inert 0), loading=lazy 2, data-src 0, frames 0, scripts 0)"},
       {"Scrolling page"}},
      {"scroll reactions on inner elements only", "/capture/lazy_inert.html", "", "skipped",
       {"Lazy-image scroll skipped", "(inert 1)"}, {"Scrolling page"}},
      {"a frame forces the run", "/capture/lazy_frame.html", "", "done", {"frames 1, scripts 0)"}, {}},
      {"no document-start counters", "/capture/lazy_no_counters.html", "", "done",
       {"[PdfClient] Lazy-image scroll needed (observers -1, scroll listeners -1 (inert -1)"}, {}},
      // The page's own document.scripts throws; the probe's is Chromium's.
      {"a page that breaks what the probe reads", "/capture/lazy_tampered.html", "", "skipped",
       {"[PdfClient] Lazy-image scroll skipped: nothing on the page can react to it (observers 0, scroll listeners 0 "
        "(inert 0), loading=lazy 0, data-src 0, frames 0, scripts 1)"},
       {"Scrolling page"}},
      // Steps of max(innerHeight, 800) px: 800, 1600, 2400; 3200 would pass the 3000 px bottom.
      {"window.onscroll on a tall page", "/capture/lazy_onscroll.html?h=3000", R"(, "viewportHeight": 600)", "done",
       {"[PdfClient] Scrolling page to trigger lazy-loaded images (delay=40ms)...", "[PdfClient] Lazy scroll: ",
        " ms, 3 steps\n"},
       {"Waited for the images"}},
      // 0 + 800 > 700: no step, only the scroll to the bottom.
      {"a page shorter than one step", "/capture/lazy_onscroll.html?h=700",
       R"(, "viewportHeight": 600, "lazyImagesLoadingDelay": 5)", "done",
       {"(delay=5ms)", " ms, 0 steps\n"}, {}},
      {"switched off", "/capture/lazy_frame.html", R"(, "lazyImagesLoadingEnabled": false)", "off", {},
       {"Lazy-image"}},
      {"JavaScript disabled", "/capture/lazy_frame.html", R"(, "enableJavascript": false)", "off", {},
       {"Lazy-image"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conversion run = box_.Run(server_.Url(c.page),
                              R"({"conversionDelay": 0, "buildParseInfo": true)" + c.extra + "}", "out.pdf",
                              {"--verbose"});
    ASSERT_TRUE(run.Succeeded()) << run.Log();
    const auto json = ReadJson(run.json_path);
    ASSERT_TRUE(json.is_object());
    EXPECT_EQ(json["parseInfo"]["lazyScroll"], c.word);
    for (const auto& line : c.lines) EXPECT_TRUE(Contains(run.result.out, line)) << line << "\n" << run.Log();
    for (const auto& line : c.absent) EXPECT_FALSE(Contains(run.result.out, line)) << line << "\n" << run.Log();
  }
}

TEST_F(LazyImagesTest, TheScrollRunLetsAnObserverLoadItsImage) {
  // The image sits 2500 px down a page whose observer loads it when it comes within 1000 px of the view.
  Conversion scrolled = box_.Run(server_.Url("/capture/lazy_observer.html"), R"({"conversionDelay": 0})",
                                 "out.pdf", {"--verbose"});
  ASSERT_TRUE(scrolled.Succeeded()) << scrolled.Log();
  EXPECT_TRUE(Contains(scrolled.result.out, "Lazy-image scroll needed (observers 1,")) << scrolled.Log();
  EXPECT_TRUE(Contains(PdfText(scrolled.output), "LOADED"));
  EXPECT_TRUE(Contains(server_.RequestLog(), "\"/capture/dot.svg\""));

  server_.ClearLog();
  Conversion still = box_.Run(server_.Url("/capture/lazy_observer.html"),
                              R"({"conversionDelay": 0, "lazyImagesLoadingEnabled": false})");
  ASSERT_TRUE(still.Succeeded()) << still.Log();
  EXPECT_TRUE(Contains(PdfText(still.output), "PENDING"));
  EXPECT_FALSE(Contains(server_.RequestLog(), "dot.svg"));
}

TEST_F(LazyImagesTest, ObservedImagesLoadInTheWindowOfTheirRoute) {
  // Images each loaded when it intersects the window (default rootMargin). The scroll run
  // for observers alone goes as far as the lowest of them.
  struct Case {
    std::string name, format, query, settings, steps;
    int images;
  };
  const std::vector<Case> cases = {
      // Ten 200 px images, 400 px apart. A PDF's window is one printed page: 1448 px on A4
      // at the view width 1024.
      {"pdf", "pdf", "", "", "3 steps to the lowest observed element\n", 10},
      // A PNG's window is 800 px.
      {"png", "png", "", "", "7 steps to the lowest observed element\n", 10},
      // A landscape page is wider than 800 px is high; the window is still 800 px, as tall
      // as a scroll step, so 20 px icons 20 px apart never fall between two steps' windows.
      {"landscape pdf", "pdf", "?count=60&size=20&slot=40", R"(, "landscape": true)", " steps to the lowest", 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.ClearLog();
    // The observer sees an image in the window only at a frame, which must come within the
    // pause after the scroll: a loaded machine can go some hundreds of ms without one.
    Conversion run = box_.Run(server_.Url("/capture/lazy_io_images.html" + c.query),
                              R"({"conversionDelay": 0, "lazyImagesLoadingDelay": 1000, "outputFormat": ")" + c.format +
                                  "\"" + c.settings + "}",
                              "out." + c.format, {"--verbose"});
    ASSERT_TRUE(run.Succeeded()) << run.Log();
    EXPECT_TRUE(Contains(run.result.out, "Lazy-image scroll needed (observers " + std::to_string(c.images) +
                                             ", scroll listeners 0"))
        << run.Log();
    EXPECT_TRUE(Contains(run.result.out, c.steps)) << run.Log();
    EXPECT_EQ(RequestsTo(server_.RequestLog(), "/capture/lazy_pic.png?n="), c.images) << server_.RequestLog();
    if (c.format == "pdf") {
      EXPECT_EQ(PdfImageCount(run.output), c.images);
      continue;
    }
    ExpectTheTenPicturesIn(run.output);
  }
}

TEST_F(LazyImagesTest, AnObserverOfTheHeaderAloneScrollsNothing) {
  // A 20000 px page whose one observer watches its header: whole-page steps of a window would
  // be 14; the run goes only as far as the header, which is in the window already.
  Conversion run = box_.Run(server_.Url("/capture/pinned_header.html?h=20000"), R"({"conversionDelay": 0})",
                            "out.pdf", {"--verbose"});
  ASSERT_TRUE(run.Succeeded()) << run.Log();
  EXPECT_TRUE(Contains(run.result.out, "Lazy-image scroll needed (observers 1, scroll listeners 0")) << run.Log();
  EXPECT_TRUE(Contains(run.result.out, " ms, 0 steps to the lowest observed element\n")) << run.Log();
}

TEST_F(LazyImagesTest, ImagesThatTheScrollRunSetsLoadingArriveBeforeTheCapture) {
  // Each observed image comes 2500 ms after it is asked for, as from a slow image host, later
  // than the run's pause after each step: the last ones are still loading when it ends. The
  // observer sees an image in the window only at a frame, which a loaded machine can keep
  // from coming for some hundreds of ms: the pause leaves room for one. An image that is
  // not displayed never arrives: nothing waits for it.
  for (const std::string format : {"pdf", "png"}) {
    SCOPED_TRACE(format);
    server_.ClearLog();
    Conversion run = box_.Run(server_.Url("/capture/lazy_io_images.html?late=2500&unseen=1"),
                              R"({"conversionDelay": 0, "lazyImagesLoadingDelay": 600, "outputFormat": ")" + format +
                                  "\"}",
                              "out." + format, {"--verbose"});
    ASSERT_TRUE(run.Succeeded()) << run.Log();
    EXPECT_TRUE(Contains(run.result.out, "[PdfClient] Waited for the images the page was loading: ")) << run.Log();
    EXPECT_FALSE(Contains(run.result.out, "still loading")) << run.Log();
    if (format == "pdf") {
      EXPECT_EQ(PdfImageCount(run.output), 10);
      continue;
    }
    ExpectTheTenPicturesIn(run.output);
  }
}

TEST_F(LazyImagesTest, TheEngineBoundsTheImageWaitsOfAConversionTogether) {
  // A picture that the server holds until the test ends: every wait for it lasts as long
  // as the engine lets it. The conversion's own timeouts are an hour away; a run that
  // hangs is killed long before.
  struct LetGo {
    const FixtureServer& server;
    ~LetGo() { server.Release("picture"); }
  } letGo{server_};
  const std::string waited = "[PdfClient] Waited for the images the page was loading: ";
  struct Case {
    std::string name, query;
    std::vector<std::string> lines;
  } cases[] = {
      // Nothing reacts to scrolling: one wait, before the capture, ended by the engine's own
      // timer, which the page's replaced setTimeout is not.
      {"the page's setTimeout does nothing", "timers=none",
       {"Lazy-image scroll skipped", waited + "1 images, 1 still loading\n"}},
      // Waited for after the scroll run; nothing is left of the 5 s for the capture.
      {"a scroll run before the capture", "onscroll=1",
       {"[PdfClient] Lazy scroll: ",
        "[PdfClient] Not waiting for the images the page is loading: the 5000 ms for them are spent.\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.ClearLog();
    Conversion run = box_.Run(server_.Url("/capture/held_picture.html?key=picture&" + c.query),
                              R"({"conversionDelay": 0, "outputFormat": "png", "navigationTimeout": 3600000, )"
                              R"("printTimeout": 3600000})",
                              "out.png", {"--verbose"});
    ASSERT_TRUE(run.Succeeded()) << run.Log();
    EXPECT_EQ(RequestsTo(server_.RequestLog(), "/held?key=picture"), 1) << server_.RequestLog();
    EXPECT_EQ(LinesWith(run.result.out, waited), 1) << run.Log();
    for (const auto& line : c.lines) EXPECT_TRUE(Contains(run.result.out, line)) << line << "\n" << run.Log();
  }
}

}  // namespace
