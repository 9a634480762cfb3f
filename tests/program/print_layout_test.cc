// Vantorix.Cef end to end: how the page is laid out on the paper (wide content, the
// single-page shortening, header and footer, backgrounds, media type, JavaScript, user agent).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/support/conversion.h"
#include "tests/support/fixture_server.h"
#include "tests/support/pdf_tools.h"
#include "tests/support/process.h"

using namespace vtrx_test;
using nlohmann::json;

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct Word {
  int page = 0;  // from 1
  std::string text;
  double x_min = 0, y_min = 0, x_max = 0, y_max = 0;  // points from the page's top-left
};

struct Layout {
  std::vector<std::pair<double, double>> pages;  // width, height in points
  std::vector<Word> words;
  const Word* Find(const std::string& text) const {
    for (const Word& w : words)
      if (w.text == text) return &w;
    return nullptr;
  }
  // The words of one page, joined by spaces.
  std::string PageText(int page) const {
    std::string out;
    for (const Word& w : words)
      if (w.page == page) out += w.text + " ";
    return out;
  }
};

double Attribute(const std::string& line, const std::string& name) {
  size_t at = line.find(name + "=\"");
  return at == std::string::npos ? -1 : atof(line.c_str() + at + name.size() + 2);
}

// Pages and words with their boxes, from pdftotext -bbox.
Layout ReadLayout(const std::string& pdf) {
  Layout layout;
  std::istringstream in(RunCommand({"pdftotext", "-bbox", pdf, "-"}).out);
  std::string line;
  while (std::getline(in, line)) {
    if (Contains(line, "<page ")) {
      layout.pages.push_back({Attribute(line, "width"), Attribute(line, "height")});
    } else if (Contains(line, "<word ")) {
      Word w;
      w.page = static_cast<int>(layout.pages.size());
      w.x_min = Attribute(line, "xMin");
      w.y_min = Attribute(line, "yMin");
      w.x_max = Attribute(line, "xMax");
      w.y_max = Attribute(line, "yMax");
      size_t open = line.find('>'), close = line.rfind("</word>");
      if (open != std::string::npos && close != std::string::npos) w.text = line.substr(open + 1, close - open - 1);
      layout.words.push_back(w);
    }
  }
  return layout;
}

// The colour of a pixel of page 1 rendered at 72 dpi (one pixel per point), as "R G B".
std::string PixelOfPage1(const std::string& pdf, int x, int y) {
  const std::string stem = pdf + ".page1";
  RunCommand({"pdftoppm", "-r", "72", "-png", "-singlefile", "-f", "1", "-l", "1", pdf, stem});
  const std::string helper = std::string(VTRX_SOURCE_DIR) + "/tests/capture/png_pixels.py";
  std::istringstream in(
      RunCommand({"python3", helper, stem + ".png", std::to_string(x) + "," + std::to_string(y)}).out);
  std::string w, h, px, py, r, g, b;
  in >> w >> h >> px >> py >> r >> g >> b;
  return r + " " + g + " " + b;
}

// Runs of spaces and line breaks folded into one space.
std::string Squeezed(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t';
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : c;
  }
  return out;
}

class PrintLayoutTest : public ::testing::Test {
 protected:
  FixtureServer server_;
  ConversionSandbox box_;
};

TEST_F(PrintLayoutTest, FitWideContentWidensThePaperAtAnUnchangedScale) {
  struct Case {
    std::string name, query, config;
    std::vector<std::string> env;
    double page_width, fit_scale;
    int content_width;
    bool right_edge_printed;
    std::string log;
  };
  const std::string fit = R"({"conversionDelay": 0, "buildParseInfo": true, "fitWideContent": true)";
  const std::string plain = R"({"conversionDelay": 0, "buildParseInfo": true)";
  // The strip is laid out at the view width; its right edge carries the word RIGHTEDGE.
  const std::vector<Case> cases = {
      {"narrower than the view", "?w=1000", fit + "}", {}, 595.28, 1, 1024, true,
       "fitWideContent: the content fits the viewport (1024px)."},
      {"one pixel over is tolerated", "?w=1025", fit + "}", {}, 595.28, 1, 1024, true,
       "fitWideContent: the content fits the viewport (1025px)."},
      {"two pixels over", "?w=1026", fit + "}", {}, 596.44, 1.00195, 1026, true,
       "content 1026px wide in a 1024px viewport; laying out at 1026px, paper scaled by 1.00195."},
      {"twice the view", "?w=2048", fit + "}", {}, 1190.56, 2, 2048, true,
       "content 2048px wide in a 1024px viewport; laying out at 2048px, paper scaled by 2."},
      {"capped at four times", "?w=5000", fit + "}", {}, 2381.12, 4, 4096, true,
       "content 5000px wide in a 1024px viewport; laying out at 4096px (the cap), paper scaled by 4."},
      {"by the environment", "?w=2048", plain + "}", {"VANTORIX_FIT_WIDE_CONTENT=1"}, 1190.56, 2, 2048, true,
       "paper scaled by 2."},
      {"off: the right side is cut", "?w=2048", plain + "}", {}, 595.28, 1, 1024, false, ""},
      {"off by the environment", "?w=2048", fit + "}", {"VANTORIX_FIT_WIDE_CONTENT=0"}, 595.28, 1, 1024, false, ""},
      {"not with a fixed view height", "?w=2048", fit + R"(, "viewportHeight": 300})", {}, 595.28, 1, 1024, false,
       ""},
  };
  double base_word_width = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conversion r = box_.Run(server_.Url("/layout/wide.html" + c.query), c.config, "out.pdf", {"--verbose"}, c.env);
    ASSERT_TRUE(r.Succeeded()) << r.Log();
    Layout layout = ReadLayout(r.output);
    ASSERT_EQ(layout.pages.size(), 1u);
    // Chromium rounds the sheet to its own device units.
    EXPECT_NEAR(layout.pages[0].first, c.page_width, 2.0);
    const json info = json::parse(ReadFile(r.json_path), nullptr, false)["parseInfo"];
    ASSERT_TRUE(info.is_object()) << ReadFile(r.json_path);
    EXPECT_NEAR(info["fitWideContentScale"].get<double>(), c.fit_scale, 1e-5);
    EXPECT_EQ(info["contentWidth"].get<int>(), c.content_width);
    EXPECT_NEAR(info["paperWidth"].get<double>(), c.page_width, 0.01);
    EXPECT_NEAR(info["scaleFactor"].get<double>(), 0.775104, 1e-6) << "the print scale stays the automatic one";
    if (c.log.empty()) {
      EXPECT_FALSE(Contains(r.result.out, "fitWideContent: ")) << r.Log();
    } else {
      EXPECT_TRUE(Contains(r.result.out, c.log)) << r.Log();
    }

    const Word* left = layout.Find("LEFTEDGE");
    ASSERT_NE(left, nullptr);
    const Word* right = layout.Find("RIGHTEDGE");
    if (c.right_edge_printed) {
      ASSERT_NE(right, nullptr);
      // One CSS pixel is 0.775104 x 0.75 pt; Chromium shrinks what is wider than the cap.
      const int strip = std::min(atoi(c.query.c_str() + 3), 4 * 1024);
      EXPECT_NEAR(right->x_max, strip * 0.581328, 2.0) << "the strip's right end is on the paper";
      EXPECT_LE(right->x_max, layout.pages[0].first + 1.5);
    } else {
      EXPECT_TRUE(right == nullptr || right->x_min >= layout.pages[0].first);
    }
    // Fitting grows the paper instead of shrinking the text; the strip that fits
    // the view sets the text size to compare with.
    if (c.query == "?w=1000") base_word_width = left->x_max - left->x_min;
    if (c.fit_scale >= 2 && c.fit_scale < 4) {
      EXPECT_NEAR(left->x_max - left->x_min, base_word_width, 0.5);
    }
  }

  // Nor does fitting make a sheet larger than Chromium prints: 20,000,000 pt grow by 1.25781 at most.
  Conversion huge = box_.Run(server_.Url("/layout/wide.html?w=2048"),
                             R"({"conversionDelay": 0, "fitWideContent": true, "paperWidth": 20000000})", "huge.pdf",
                             {"--verbose"});
  ASSERT_TRUE(huge.Succeeded()) << huge.Log();
  EXPECT_TRUE(Contains(huge.result.out, "laying out at 1288px (the cap), paper scaled by 1.25781.")) << huge.Log();
  EXPECT_LE(ReadPdfInfo(huge.output).width_pt, 25165824 + 2.0);

  // A PNG is never fitted: the capture keeps the view width.
  Conversion png = box_.Run(server_.Url("/layout/wide.html?w=2048"),
                            R"({"conversionDelay": 0, "fitWideContent": true, "outputFormat": "png"})", "out.png");
  ASSERT_TRUE(png.Succeeded()) << png.Log();
  std::istringstream size(RunCommand({"python3", std::string(VTRX_SOURCE_DIR) + "/tests/capture/png_pixels.py",
                                      png.output}).out);
  int width = 0;
  size >> width;
  EXPECT_EQ(width, 1024);
}

TEST_F(PrintLayoutTest, APlainSinglePageIsShortenedToItsContent) {
  struct Case {
    std::string name, query, config;
    int pages;
    double width, height;  // of the printed sheet
  };
  // The block is 400 px tall, measured 401 with the rounding guard; automatic scale
  // 0.775104 on the default paper: 0.775104 x 401 x 0.75 = 233.113 pt.
  const std::vector<Case> cases = {
      {"plain", "", R"({"conversionDelay": 0})", 1, 595.28, 233.113},
      {"margins add to the content", "", R"({"conversionDelay": 0, "margin": 36})", 1, 595.28,
       0.681354 * 401 * 0.75 + 72},
      {"explicit scale", "", R"({"conversionDelay": 0, "scale": 50})", 1, 595.28, 0.5 * 401 * 0.75},
      // The automatic scale maps the view width onto the paper: a narrower view prints larger.
      {"a narrower view", "", R"({"conversionDelay": 0, "viewportWidth": 512})", 1, 595.28, 1.55021 * 401 * 0.75},
      {"the automatic scale clamped to 2", "", R"({"conversionDelay": 0, "viewportWidth": 200})", 1, 595.28,
       2.0 * 401 * 0.75},
      {"landscape shortens the turned sheet", "", R"({"conversionDelay": 0, "landscape": true})", 1, 841.89,
       1.09621 * 401 * 0.75},
      {"allowPdfCut false alone: the view follows the content", "", R"({"conversionDelay": 0, "allowPdfCut": false})",
       1, 595.28, 233.113},
      {"a fixed view height counts in the content", "", R"({"conversionDelay": 0, "viewportHeight": 800})", 1, 595.28,
       0.775104 * 801 * 0.75},
      {"allowPdfCut false with a fixed view height keeps the paper", "",
       R"({"conversionDelay": 0, "allowPdfCut": false, "viewportHeight": 800})", 1, 595.28, 841.89},
      {"the content-end marker keeps the paper", "", R"({"conversionDelay": 0, "contentEndMarker": true})", 1, 595.28,
       841.89},
      {"a single line", "?h=24", R"({"conversionDelay": 0})", 1, 595.28, 0.775104 * 25 * 0.75},
      {"a page just short of the sheet stays one page", "?h=1447", R"({"conversionDelay": 0})", 1, 595.28, 841.89},
      {"taller than a sheet: full pages", "?h=3000", R"({"conversionDelay": 0})", 3, 595.28, 841.89},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conversion r = box_.Run(server_.Url("/layout/block.html" + c.query), c.config);
    ASSERT_TRUE(r.Succeeded()) << r.Log();
    PdfInfo info = ReadPdfInfo(r.output);
    EXPECT_EQ(info.pages, c.pages);
    EXPECT_NEAR(info.width_pt, c.width, 2.0);
    EXPECT_NEAR(info.height_pt, c.height, 2.0);
    EXPECT_TRUE(Contains(PdfText(r.output), "A block 400 pixels tall.")) << "nothing of the content is lost";
  }
}

TEST_F(PrintLayoutTest, ASheetTrimmedToTheContentHoldsAllOfIt) {
  // A short page below a bar, with a sticky sidebar no taller than the window (100vh) whose
  // button is as tall as the sidebar (height: 100%).
  struct Case {
    std::string name, query, settings;
    bool full_sheet;     // printed on the whole sheet, not a trimmed one
    std::string reprint;  // the log line of a second print, "" for none
  };
  const std::string again = "printing it again in a window as tall as the sheet";
  const std::string whole = "printing the whole sheet.";
  const std::vector<Case> cases = {
      {"the sidebar as the window shows it", "", "", false, ""},
      // The body is sized to the window by a script: the page is as tall as its window.
      {"a page sized to its window by a script", "?js=1", "", true, ""},
      // Laid out narrower than the view, the text wraps more than it was measured.
      {"an explicit scale that wraps the text more", "?n=5", R"(, "scale": 200)", true, whole},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conversion r = box_.Run(server_.Url("/layout/sidebar.html" + c.query),
                            R"({"conversionDelay": 0, "buildParseInfo": true)" + c.settings + "}", "out.pdf",
                            {"--verbose"});
    ASSERT_TRUE(r.Succeeded()) << r.Log();
    const PdfInfo info = ReadPdfInfo(r.output);
    EXPECT_EQ(info.pages, 1) << r.Log();
    if (c.full_sheet)
      EXPECT_NEAR(info.height_pt, 841.89, 2.0);
    else
      EXPECT_LT(info.height_pt, 800);
    const json parse = json::parse(ReadFile(r.json_path), nullptr, false)["parseInfo"];
    ASSERT_TRUE(parse.is_object());
    EXPECT_NEAR(parse["paperHeight"].get<double>(), info.height_pt, 2.0) << "the output JSON tells the printed sheet";
    const std::string text = Squeezed(PdfText(r.output));
    for (const char* part : {"Top bar", "Entry 1 ", "Last paragraph.", "Footer text"})
      EXPECT_TRUE(Contains(text, part)) << part << " in: " << text;
    EXPECT_EQ(Contains(r.result.out, again), c.reprint == again || c.reprint == whole) << r.Log();
    EXPECT_EQ(Contains(r.result.out, whole), c.reprint == whole) << r.Log();
  }
}

// A page no taller than its window is trimmed to its content as a 1 px tall view lays it
// out, where boxes sized by the window (a quirks-mode body, 100vh, height: 100%) hold their
// content only. Each fixture's content is 190 or 116 px of fixed boxes.
TEST_F(PrintLayoutTest, AShortPageIsTrimmedToItsContentNotToItsWindow) {
  struct Case {
    std::string name, target, config;
    double content;  // px, the rounding guard included
  };
  const std::string invoice = R"(<h1>Invoice 42</h1><p>Total: 31.00 EUR</p>)";
  const std::vector<Case> cases = {
      // The body's margins of 8 px around a 100 px block.
      {"no DOCTYPE", server_.Url("/layout/no_doctype.html"), "", 117},
      {"no DOCTYPE and a large bottom padding", server_.Url("/layout/no_doctype.html?padding"), "", 717},
      {"a sticky footer", server_.Url("/layout/footer.html"), "", 191},
      {"a footer pushed down by margin-top: auto", server_.Url("/layout/footer.html?auto"), "", 191},
      // Its own pauses are let go; the measurement's is the one it reads in.
      {"a page with debugger statements", server_.Url("/layout/footer.html?debugger"), "", 191},
      // As callers send HTML: two lines of text, a sheet far shorter than the window's.
      {"no DOCTYPE, as an HTML string", "", R"(, "htmlString": ")" + invoice + "\"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conversion r = box_.Run(c.target, R"({"conversionDelay": 0)" + c.config + "}", "out.pdf", {"--verbose"});
    ASSERT_TRUE(r.Succeeded()) << r.Log();
    const PdfInfo info = ReadPdfInfo(r.output);
    EXPECT_EQ(info.pages, 1);
    if (c.content > 0)
      EXPECT_NEAR(info.height_pt, 0.775104 * c.content * 0.75, 2.0) << r.Log();
    else
      EXPECT_LT(info.height_pt, 150) << r.Log();
    EXPECT_FALSE(Contains(r.result.out, "printed as")) << "one print, no second one: " << r.Log();
  }
}

// The sheets of a trimmed print are counted on the whole print, whatever part of it a page
// range keeps and wherever it goes: a sheet that the content spills over is printed again.
TEST_F(PrintLayoutTest, ASpilledSheetIsFoundThroughAPageRangeAndAPipe) {
  struct Case {
    std::string name, settings, output;
    bool spills;
  };
  // At scale 200 the sidebar's text wraps more than it was measured: the trimmed sheet spills.
  const std::vector<Case> cases = {
      {"a page range", R"(, "scale": 200, "pageRanges": "1")", "out.pdf", true},
      {"a pipe", R"(, "scale": 200)", "/dev/stdout", true},
      {"a page range on a sheet that holds the content", R"(, "pageRanges": "1")", "out.pdf", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conversion r = box_.Run(server_.Url("/layout/sidebar.html?n=5"), R"({"conversionDelay": 0)" + c.settings + "}",
                            c.output);
    ASSERT_TRUE(r.Succeeded()) << r.Log();
    std::string pdf = r.output;
    if (c.output == "/dev/stdout") {
      // The document is on standard output, before the result line.
      const size_t begin = r.result.out.find("%PDF-"), end = r.result.out.rfind("%%EOF");
      ASSERT_TRUE(begin != std::string::npos && end != std::string::npos && begin < end) << r.Log();
      pdf = box_.Path("from-stdout.pdf");
      WriteFile(pdf, r.result.out.substr(begin, end + 5 - begin) + "\n");
    }
    const PdfInfo info = ReadPdfInfo(pdf);
    EXPECT_EQ(info.pages, 1);
    if (c.spills)
      EXPECT_NEAR(info.height_pt, 841.89, 2.0);
    else
      EXPECT_LT(info.height_pt, 400);
    const std::string text = Squeezed(PdfText(pdf));
    for (const char* part : {"Top bar", "Last paragraph.", "Footer text"})
      EXPECT_TRUE(Contains(text, part)) << part << " in: " << text;
  }
}

TEST_F(PrintLayoutTest, TheContentEndSettingsChooseTheRouteAndKeepTheSheet) {
  struct Case {
    std::string name, settings, route;  // route: the step's log line, "" for printing at once
  };
  const std::string marker = "[PdfClient] Managed trim: paper trim disabled, appending content-end marker";
  const std::string ink = "[PdfClient] Managed trim (ink): paper trim disabled";
  const std::vector<Case> cases = {
      {"plain", "", ""},
      {"marker", R"(, "contentEndMarker": true)", marker},
      {"ink", R"(, "contentEndInk": true)", ink},
      {"ink wins over the marker", R"(, "contentEndMarker": true, "contentEndInk": true)", ink},
      {"a first-page height alone takes the marker", R"(, "firstPageAvailableHeight": 200)", marker},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conversion r = box_.Run(server_.Url("/layout/block.html"), R"({"conversionDelay": 0)" + c.settings + "}",
                            "out.pdf", {"--verbose"});
    ASSERT_TRUE(r.Succeeded()) << r.Log();
    EXPECT_TRUE(Contains(r.result.out, "[PdfClient] PDF content height: ")) << "measured before routing";
    EXPECT_EQ(Contains(r.result.out, marker), c.route == marker) << r.Log();
    EXPECT_EQ(Contains(r.result.out, ink), c.route == ink) << r.Log();
    EXPECT_EQ(Contains(r.result.out, "Trimming paper height"), c.route.empty()) << r.Log();
    EXPECT_NEAR(ReadPdfInfo(r.output).height_pt, c.route.empty() ? 233.113 : 841.89, 2.0);
  }
}

// The sizes at the edge of what Chromium prints and shows still print: the reader refuses
// only what lies beyond them.
TEST_F(PrintLayoutTest, PaperAndViewAtTheirLimitsStillPrint) {
  struct Case {
    std::string name, config;
    std::vector<std::string> args;
    double width, height;  // of the first sheet
    bool whole_text;       // the block's sentence fits the sheet
  };
  const std::vector<Case> cases = {
      // Chromium prints a 1 pt side as 0.96 pt (4 dots at 300 dpi); the text runs over many sheets.
      {"the smallest paper", R"({"conversionDelay": 0})", {"--paper-width=1", "--paper-height=1"}, 0.96, 0.96,
       false},
      // The content-end marker keeps the full sheet.
      {"the largest paper", R"({"conversionDelay": 0, "contentEndMarker": true})",
       {"--paper-width=25165824", "--paper-height=25165824"}, 25165824, 25165824, true},
      {"the widest view", R"({"conversionDelay": 0, "contentEndMarker": true})", {"--viewport-width=8000000"},
       595.28, 841.89, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conversion r = box_.Run(server_.Url("/layout/block.html"), c.config, "out.pdf", c.args);
    ASSERT_TRUE(r.Succeeded()) << r.Log();
    const PdfInfo info = ReadPdfInfo(r.output);
    ASSERT_TRUE(info.ok);
    // pdfinfo gives six digits: 25165824 reads as 2.51658e+07.
    EXPECT_NEAR(info.width_pt, c.width, std::max(1.0, c.width * 1e-5));
    EXPECT_NEAR(info.height_pt, c.height, std::max(1.0, c.height * 1e-5));
    const std::string text = Squeezed(PdfText(r.output));
    EXPECT_TRUE(Contains(text, c.whole_text ? "A block 400 pixels tall." : "A")) << text;
  }
}

TEST_F(PrintLayoutTest, HeaderAndFooterCarryTitleUrlAndPageNumbers) {
  struct Case {
    std::string name, config;
    std::vector<std::string> args;
    bool shown;
  };
  // Chromium's own header (date, title) and footer (URL, page/pages) sit in the margins.
  const std::vector<Case> cases = {
      {"by the key", R"({"conversionDelay": 0, "margin": 40, "displayHeaderFooter": true})", {}, true},
      {"by the option", R"({"conversionDelay": 0, "margin": 40})", {"--display-header-footer"}, true},
      {"off by default", R"({"conversionDelay": 0, "margin": 40})", {}, false},
  };
  const std::string url = server_.Url("/layout/two_pages.html");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conversion r = box_.Run(url, c.config, "out.pdf", c.args);
    ASSERT_TRUE(r.Succeeded()) << r.Log();
    Layout layout = ReadLayout(r.output);
    ASSERT_EQ(layout.pages.size(), 2u);
    for (int page = 1; page <= 2; ++page) {
      SCOPED_TRACE(page);
      const std::string text = layout.PageText(page);
      EXPECT_EQ(Contains(text, "Layout header title"), c.shown) << text;
      EXPECT_EQ(Contains(text, url), c.shown) << text;
      EXPECT_EQ(Contains(text, std::to_string(page) + "/2"), c.shown) << text;
    }
    if (!c.shown) continue;
    const double height = layout.pages[0].second;
    for (const Word& w : layout.words) {
      if (w.text == "title") {
        EXPECT_LT(w.y_max, 40) << "the header is in the top margin";
      } else if (w.text == url || w.text == "1/2" || w.text == "2/2") {
        EXPECT_GT(w.y_min, height - 40) << w.text;
      } else if (w.text == "First") {
        EXPECT_GE(w.y_min, 39.0) << "the page starts below the header";
      }
    }
  }
}

TEST_F(PrintLayoutTest, PrintBackgroundDecidesWhetherThePageColourIsPrinted) {
  struct Case {
    std::string name, config;
    std::vector<std::string> args;
    std::string colour;
  };
  const std::string blue = "32 80 192", white = "255 255 255";
  const std::vector<Case> cases = {
      {"on by default", R"({"conversionDelay": 0})", {}, blue},
      {"off by the key", R"({"conversionDelay": 0, "printBackground": false})", {}, white},
      {"off by the option", R"({"conversionDelay": 0})", {"--no-print-background"}, white},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conversion r = box_.Run(server_.Url("/layout/background.html"), c.config, "out.pdf", c.args);
    ASSERT_TRUE(r.Succeeded()) << r.Log();
    EXPECT_EQ(PixelOfPage1(r.output, 5, 5), c.colour);
    EXPECT_EQ(PixelOfPage1(r.output, 500, 100), c.colour);
    EXPECT_TRUE(Contains(PdfText(r.output), "Coloured page.")) << "the text is printed either way";
  }
}

TEST_F(PrintLayoutTest, MediaTypeChoosesTheStyleRulesOfThePrint) {
  struct Case {
    std::string name, config;
    std::vector<std::string> args, env;
    std::string text;
  };
  const std::string screen = "Styled for screen.", print = "Styled for print.";
  const std::vector<Case> cases = {
      {"screen by default", R"({"conversionDelay": 0})", {}, {}, screen},
      {"print by the key", R"({"conversionDelay": 0, "mediaType": "print"})", {}, {}, print},
      {"the option wins over the key", R"({"conversionDelay": 0, "mediaType": "print"})", {"--media-type=screen"}, {},
       screen},
      // No emulated type: the print uses Chromium's own, print.
      {"an empty option", R"({"conversionDelay": 0})", {"--media-type="}, {}, print},
      {"preload navigation", R"({"conversionDelay": 0, "mediaType": "print"})", {}, {"VANTORIX_DIRECT_NAVIGATION=0"},
       print},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conversion r = box_.Run(server_.Url("/layout/media.html"), c.config, "out.pdf", c.args, c.env);
    ASSERT_TRUE(r.Succeeded()) << r.Log();
    const std::string text = PdfText(r.output);
    EXPECT_TRUE(Contains(text, c.text)) << text;
    EXPECT_FALSE(Contains(text, c.text == screen ? print : screen)) << text;
  }
}

TEST_F(PrintLayoutTest, JavascriptCanBeSwitchedOff) {
  struct Case {
    std::string name, config;
    std::vector<std::string> args, env;
    bool script_ran;
  };
  const std::vector<Case> cases = {
      {"on by default", R"({"conversionDelay": 0})", {}, {}, true},
      {"off by the key", R"({"conversionDelay": 0, "enableJavascript": false})", {}, {}, false},
      {"off by the option", R"({"conversionDelay": 0})", {"--disable-javascript"}, {}, false},
      {"off in preload navigation", R"({"conversionDelay": 0, "enableJavascript": false})", {},
       {"VANTORIX_DIRECT_NAVIGATION=0"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conversion r = box_.Run(server_.Url("/layout/script_text.html"), c.config, "out.pdf", c.args, c.env);
    ASSERT_TRUE(r.Succeeded()) << r.Log();
    const std::string text = PdfText(r.output);
    EXPECT_EQ(Contains(text, "Text written by the script."), c.script_ran) << text;
    EXPECT_EQ(Contains(text, "Text as served."), !c.script_ran) << text;
    // The engine's own measurements still work without page scripts: the page is shortened.
    PdfInfo info = ReadPdfInfo(r.output);
    EXPECT_EQ(info.pages, 1);
    EXPECT_LT(info.height_pt, 100);
  }
}

TEST_F(PrintLayoutTest, TheServerAndThePageSeeOneUserAgent) {
  const std::string page = server_.Url("/layout/script_text.html");
  for (const char* navigation : {"VANTORIX_DIRECT_NAVIGATION=1", "VANTORIX_DIRECT_NAVIGATION=0"}) {
    SCOPED_TRACE(navigation);
    server_.ClearLog();
    Conversion r = box_.Run(page, R"({"conversionDelay": 0})", "out.pdf", {}, {navigation});
    ASSERT_TRUE(r.Succeeded()) << r.Log();
    const std::string text = Squeezed(PdfText(r.output));
    const size_t open = text.find("UA["), close = text.find(']', open);
    ASSERT_NE(close, std::string::npos) << text;
    const std::string in_page = text.substr(open + 3, close - open - 3);
    EXPECT_TRUE(Contains(in_page, "Chrome/")) << in_page;
    EXPECT_FALSE(Contains(in_page, "Headless")) << in_page;
    std::istringstream log(server_.RequestLog());
    std::string line;
    int seen = 0;
    while (std::getline(log, line)) {
      json request = json::parse(line, nullptr, false);
      if (!request.is_object() || request["path"] != "/layout/script_text.html") continue;
      ++seen;
      EXPECT_EQ(Squeezed(request["headers"].value("User-Agent", std::string())), in_page);
    }
    EXPECT_EQ(seen, 1);
  }
  // A configured User-Agent header replaces the browser's on the wire.
  server_.ClearLog();
  Conversion r = box_.Run(page, R"({"conversionDelay": 0, "httpRequestHeaders": {"User-Agent": "Configured agent/1.0"}})");
  ASSERT_TRUE(r.Succeeded()) << r.Log();
  EXPECT_TRUE(Contains(server_.RequestLog(), "\"User-Agent\": \"Configured agent/1.0\"")) << server_.RequestLog();
}

}  // namespace
