// The window a page is shown in without a set view height: realistic while the page loads
// and is prepared, with the content measured apart from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "tests/capture/capture_checks.h"
#include "tests/support/conversion.h"
#include "tests/support/fixture_server.h"
#include "tests/support/pdf_tools.h"

using namespace vtrx_test;
using vtrx_capture::Contains;
using vtrx_capture::ReadJson;
using vtrx_capture::ReadPng;
using vtrx_capture::Rgb;

namespace {

class WindowTest : public ::testing::Test {
 protected:
  // The page as a PDF or a PNG, at once, with its output JSON.
  Conversion Convert(const std::string& page, const std::string& format) {
    return box_.Run(server_.Url(page), R"({"conversionDelay": 0, "outputFormat": ")" + format + "\"}",
                    "out." + format);
  }

  // A trimmed sheet content px tall (0: the window's), with those words in the PDF and
  // those colours at those points of the PNG.
  static void ExpectSheet(const Conversion& run, const std::string& format, int content,
                          const std::vector<std::string>& words,
                          const std::vector<std::pair<std::pair<int, int>, Rgb>>& pixels) {
    if (format == "png") {
      std::vector<std::pair<int, int>> points;
      for (const auto& p : pixels) points.push_back(p.first);
      const auto png = ReadPng(run.output, points);
      ASSERT_TRUE(png.ok);
      EXPECT_NEAR(png.height, content ? content : 800, 3) << run.Log();
      for (size_t i = 0; i < points.size(); ++i)
        EXPECT_TRUE(png.pixels[i].Near(pixels[i].second.r, pixels[i].second.g, pixels[i].second.b))
            << points[i].first << "," << points[i].second << ": " << png.pixels[i].r << "," << png.pixels[i].g
            << "," << png.pixels[i].b;
      return;
    }
    const PdfInfo info = ReadPdfInfo(run.output);
    EXPECT_EQ(info.pages, 1);
    EXPECT_NEAR(info.height_pt, content ? 0.775104 * (content + 1) * 0.75 : 841.89, 2.5) << run.Log();
    const std::string text = PdfText(run.output);
    for (const std::string& w : words) EXPECT_TRUE(Contains(text, w)) << w << " in: " << text;
  }

  FixtureServer server_;
  ConversionSandbox box_;
};

TEST_F(WindowTest, APageThatHidesItsHeaderInATinyWindowKeepsIt) {
  // The header drops its title while it is not wholly in the window, and ignores the change
  // that follows for 50 ms: a single frame in a tiny window would leave it without its title.
  struct Case {
    std::string name, query, format;
    bool shortened;  // a PDF of one sheet, shortened to the content
  };
  const std::vector<Case> cases = {
      {"a long page", "?h=3000", "pdf", false},
      // Shorter than its window: its own height is read in a 1 px view, where the page never renders.
      {"a short page", "?h=100", "pdf", true},
      {"a long page's PNG", "?h=3000", "png", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conversion run = box_.Run(server_.Url("/capture/pinned_header.html" + c.query),
                              R"({"conversionDelay": 0, "outputFormat": ")" + c.format + "\"}", "out." + c.format);
    ASSERT_TRUE(run.Succeeded()) << run.Log();
    if (c.format == "png") {
      // With its title the grey header reaches 50 px down; pinned, it ends about 20 px down.
      const auto png = ReadPng(run.output, {{5, 50}});
      ASSERT_TRUE(png.ok);
      EXPECT_TRUE(png.pixels[0].Near(200, 200, 200)) << png.pixels[0].r << "," << png.pixels[0].g;
      continue;
    }
    EXPECT_TRUE(Contains(PdfText(run.output), "Pinned Header Title")) << PdfText(run.output);
    const PdfInfo info = ReadPdfInfo(run.output);
    if (c.shortened) {
      EXPECT_EQ(info.pages, 1);
      EXPECT_LT(info.height_pt, 200);
    } else {
      EXPECT_NEAR(info.height_pt, 841.89, 2.0);
    }
  }
}

TEST_F(WindowTest, AShortPageIsNeitherHiddenNorFrozenWhileItsHeightIsRead) {
  // The page logs every visibilitychange, freeze and resume it is told of, turns red while
  // hidden, and writes its state into its text at beforeprint.
  for (const std::string format : {"pdf", "png"}) {
    SCOPED_TRACE(format);
    Conversion run = Convert("/capture/visibility.html", format);
    ASSERT_TRUE(run.Succeeded()) << run.Log();
    const std::string console = ReadFile(run.json_path);
    EXPECT_TRUE(Contains(console, "loaded: visible")) << console;
    EXPECT_FALSE(Contains(console, "page event")) << console;
    if (format == "png") {
      const auto png = ReadPng(run.output, {{500, 5}});
      ASSERT_TRUE(png.ok);
      EXPECT_TRUE(png.pixels[0].Near(255, 255, 255)) << png.pixels[0].r << "," << png.pixels[0].g;
      EXPECT_LT(png.height, 200) << "the capture is as tall as the content";
      continue;
    }
    EXPECT_TRUE(Contains(console, "at beforeprint: visible")) << console;
    EXPECT_TRUE(Contains(PdfText(run.output), "STATE visible EVENTS none")) << PdfText(run.output);
    const PdfInfo info = ReadPdfInfo(run.output);
    EXPECT_EQ(info.pages, 1);
    EXPECT_LT(info.height_pt, 100) << "the sheet is shortened to the content";
  }
}

TEST_F(WindowTest, AShortPageIsMeasuredInATinyViewThatItNeverSees) {
  // The page has a sticky footer (a body at least 100vh tall) and tells in its console every
  // size that its resize handlers, timer, animation frames, message loop and observers see.
  for (const std::string format : {"pdf", "png"}) {
    SCOPED_TRACE(format);
    Conversion run = Convert("/capture/window_sizes.html", format);
    ASSERT_TRUE(run.Succeeded()) << run.Log();
    const nlohmann::json json = ReadJson(run.json_path);
    ASSERT_TRUE(json.is_object() && json["console"].is_array()) << run.Log();
    std::map<std::string, std::set<std::string>> seen;  // who: sizes
    std::string console;
    bool printing = false;  // what the print's own layout shows the page is the print's
    for (const auto& m : json["console"]) {
      const std::string text = m["message"];
      console += text + "\n";
      printing = printing || Contains(text, "at beforeprint");
      std::istringstream words(text);
      std::string verb, who, size;
      if (!printing && words >> verb >> who >> size && verb == "sees") seen[who].insert(size);
    }
    EXPECT_FALSE(Contains(console, "page event")) << console;
    EXPECT_FALSE(seen["timer"].empty() || seen["frame"].empty() || seen["intersection"].empty()) << console;
    // The window the page is shown in: all that its handlers and observers are told of.
    const std::string window = format == "pdf" ? "1024x1448" : "1024x800";
    if (format == "png") {
      const auto png = ReadPng(run.output);
      ASSERT_TRUE(png.ok);
      // Shot in the view its measurement found, while the page stands: even its loops read
      // only its window.
      EXPECT_EQ(png.height, 191) << "as tall as the content";
    } else {
      EXPECT_TRUE(Contains(console, "at beforeprint: visible")) << console;
      const PdfInfo info = ReadPdfInfo(run.output);
      EXPECT_EQ(info.pages, 1);
      EXPECT_NEAR(info.height_pt, 0.775104 * 191 * 0.75, 2.0) << "the sheet holds the content, not the window";
    }
    for (const auto& [who, sizes] : seen)
      for (const std::string& size : sizes) EXPECT_EQ(size, window) << who << ":\n" << console;

    // As Chromium's own window, the window is at least as large as the view it shows.
    ASSERT_NE(console.rfind("outer "), std::string::npos) << console;
    std::istringstream line(console.substr(console.rfind("outer ")));
    std::string outer, outerSize, inner, innerSize;
    line >> outer >> outerSize >> inner >> innerSize;
    int ow = 0, oh = 0, iw = 0, ih = 0;
    ASSERT_EQ(std::sscanf(outerSize.c_str(), "%dx%d", &ow, &oh), 2) << console;
    ASSERT_EQ(std::sscanf(innerSize.c_str(), "%dx%d", &iw, &ih), 2) << console;
    EXPECT_GE(ow, iw);
    EXPECT_GE(oh, ih);
  }
}

// Layouts tied to the window, as callers send them: the trimmed sheet is the least height
// at which the page lays out as its window does, in a PDF and in a PNG.
TEST_F(WindowTest, ALayoutTiedToTheWindowKeepsItsContentOnATrimmedSheet) {
  struct Case {
    std::string name, page;
    int content;  // px: the least height at which the page lays out as in its window
    std::vector<std::string> words;
    std::vector<std::pair<std::pair<int, int>, Rgb>> pixels;  // in the PNG
  };
  const Rgb blue{0, 0, 200}, grey{200, 200, 200}, navy{0, 0, 128}, white{255, 255, 255};
  const std::vector<Case> cases = {
      // No DOCTYPE, a footer at the bottom of the window: under the total, not over it.
      {"a receipt", "/layout/receipt.html", 220, {"TOTAL 19.75", "Thank you for your visit"},
       {{{600, 165}, blue}, {{5, 210}, grey}}},
      // A bordered box as tall as the page with its lines centred: they stay inside it.
      {"a certificate", "/layout/certificate.html", 270, {"Certificate of Completion", "December 2026"},
       {{{500, 13}, navy}, {{500, 21}, white}, {{500, 258}, navy}}},
      // A frame filling the rest of the page shows its whole document, as in the window.
      {"a statement in a frame", "/layout/statement.html", 460, {"Row 15 amount 45.00", "End of statement"}, {}},
  };
  for (const auto& c : cases) {
    for (const std::string format : {"pdf", "png"}) {
      SCOPED_TRACE(c.name + " as " + format);
      Conversion run = Convert(c.page, format);
      ASSERT_TRUE(run.Succeeded()) << run.Log();
      ExpectSheet(run, format, c.content, c.words, c.pixels);
    }
  }
  // Given as an HTML string, the statement's frame is measured all the same.
  Conversion run = box_.Run("", R"({"conversionDelay": 0, "htmlString": )" +
                                    nlohmann::json(ReadFile(std::string(VTRX_SOURCE_DIR) +
                                                            "/tests/fixtures/layout/statement.html"))
                                        .dump() +
                                    "}",
                            "string.pdf");
  ASSERT_TRUE(run.Succeeded()) << run.Log();
  EXPECT_NEAR(ReadPdfInfo(run.output).height_pt, 0.775104 * 461 * 0.75, 2.5);
  EXPECT_TRUE(Contains(PdfText(run.output), "End of statement")) << PdfText(run.output);
}

// Layouts that callers send as HTML strings, printed on a trimmed sheet as their window
// lays them out: a scroll box holding the page's content shows all of it, text keeps the
// size the window gives it, a box centred in the window keeps off the bar above it, and
// content keeps its box's padding and its own margins, its size and its place inside the
// sheet's sides; a box inside a placed box, or in a shadow tree (open or closed), is placed
// as well. The verbose log tells why each shorter view was turned down.
TEST_F(WindowTest, ATrimmedSheetShowsTheWindowsLayoutWithItsSpacing) {
  struct Case {
    std::string name, fixture;
    int content;  // px: the least view that lays the page out as its window; 0: the window
    std::vector<std::string> words;
    std::vector<std::pair<std::pair<int, int>, Rgb>> pixels;  // in the PNG
    std::string why;  // of a view turned down: the rule and the elements it names
  };
  const Rgb navy{0, 0, 128}, white{255, 255, 255}, grey{200, 200, 200}, green{0, 150, 0}, red{200, 0, 0},
      yellow{255, 200, 0}, blue{0, 0, 200}, rows{200, 230, 200}, gold{200, 150, 0}, seat{170, 51, 51},
      hall{238, 238, 238};
  const std::vector<Case> cases = {
      // The main area scrolls between a header and a footer: its whole table is printed.
      {"an app shell", "app_shell.html", 330, {"Order 1001", "Order 1008 last", "Page footer"},
       {{{5, 275}, rows}, {{900, 310}, grey}}, "overflow: main 1's content runs "},
      // Text in vh: only the window gives it its size.
      {"a badge sized by the window", "badge.html", 0, {"Grace Hopper", "Rear Admiral"},
       {{{900, 150}, red}, {{900, 200}, white}}, "text: div.name's text is "},
      // Centred with translate(-50%, -50%): off the bar from 340 px, and whole on the sheet,
      // where pages cut it as laid out before its transform, from 400 px.
      {"a boarding card centred in the window", "boarding.html", 400,
       {"Skyward Air", "Booking ZX7Q2P", "Gate 42 Seat 17A"},
       {{{512, 35}, navy}, {{512, 90}, white}, {{330, 200}, yellow}}, "cover: div.card covers div.bar over "},
      // The title's and the lines' default margins stay inside the border.
      {"a diploma centred with its margins", "diploma.html", 219, {"Diploma of Merit", "Signed in December 2026"},
       {{{500, 13}, navy}, {{500, 24}, white}, {{500, 206}, navy}},
       "spacing: div.frame's content crosses its top content edge by "},
      // The page's 30 px of padding stay free above the bar fixed to the window's bottom.
      {"a bar fixed to the bottom", "bottom_bar.html", 250, {"Step five last", "Continue"},
       {{{500, 185}, white}, {{500, 225}, green}}, "spacing: div.page's content crosses its bottom content edge by "},
      // The footer at the bottom of a quirks-mode body stays off the total's margin; the view
      // a pixel shorter is told of by the one that holds the page, not laid out.
      {"a till receipt's footer", "till_receipt.html", 156, {"TOTAL 5.00", "Thank you"},
       {{{900, 90}, blue}, {{900, 108}, white}, {{900, 140}, grey}},
       "which it does not cover in the window (told by the 156 px view)"},
      // The rule drawn 16 px inside the page's edge runs below the signature, not through it.
      {"an inset rule", "inset_rule.html", 221, {"Signature of the director"},
       {{{500, 190}, white}, {{500, 206}, gold}}, "spacing: div.sheet's content crosses its bottom content edge by "},
      // Text that a media query on the window's height makes smaller in shorter views.
      {"text sized by a query on the window's height", "height_query.html", 501,
       {"Notice of closure", "The office is closed on Friday"}, {{{500, 100}, white}},
       "text: p 1's text is 10px, 20px in the window"},
      // A tab fixed half way down that covers a section in a shorter view rests in the gap
      // below it, short of the next section it would pass over in a taller one.
      {"a side tab between two sections", "side_tab.html", 420, {"Section one, all of it", "Section two ends"},
       {{{500, 100}, navy}, {{1010, 200}, white}, {{1010, 220}, gold}}, "cover: div.tab covers p 1 over "},
      // A chart filling the window below its heading is drawn as large as the window draws it.
      {"a chart as tall as the window", "chart.html", 0, {"Quarterly sales", "Fourth quarter"},
       {{{500, 60}, blue}, {{500, 780}, blue}}, "content: svg 1's height is "},
      // Columns as tall as the view: no section flows into a column past the right side.
      {"a newsletter in columns", "columns.html", 199, {"Section one", "Section five", "all year"},
       {{{900, 30}, green}}, "content: h2 4 runs past the sheet's side"},
      // An image capped at 45vh and a square of 38vh keep their window sizes, the caption its place.
      {"an image capped by the window", "capped_image.html", 0, {"Caption beside the square"},
       {{{100, 350}, blue}, {{100, 660}, gold}, {{320, 660}, white}}, "content: img 1's "},
      // Text at its parent's size in the window that a query on the view's height shrinks.
      {"text a query on the height shrinks", "query_text.html", 501,
       {"Opening hours change in January", "The desk closes at five"}, {{{500, 100}, white}},
       "text: p 1's text is 6px, 16px in the window"},
      // The same after a row of many boxes in one element: its own text all the same.
      {"text after many boxes a query shrinks", "dots_text.html", 501, {"Eighty seats left"},
       {{{900, 100}, white}}, "text: div.row's text is 6px, 16px in the window"},
      // Many boxes of one parent, read together: the back row of seats placed from the bottom of
      // a 60vh hall rises over the heading in a shorter view, and rests below it here.
      {"a seat map", "seat_rows.html", 129, {"Stalls"},
       {{{13, 86}, seat}, {{13, 116}, seat}, {{900, 100}, hall}}, "cover: i 41 covers h1 1 over "},
      // Labels whose lines run down a row of 30vh keep them one line long.
      {"vertical labels", "vertical_labels.html", 0, {"Monthly revenue", "Open orders"},
       {{{20, 245}, navy}, {{20, 255}, white}}, "content: div.label's lines are "},
      // A fixed bar in a web component's shadow tree stays below the total it lays out in a slot.
      {"a pay bar in a shadow tree", "shadow_bar.html", 220, {"Total 9.25", "Pay now"},
       {{{500, 155}, blue}, {{500, 200}, green}}, "cover: div.bar covers div.total over "},
      // The same in closed shadow trees, the bar's inside the page's.
      {"a pay bar in a closed shadow tree", "shadow_bar_closed.html", 220, {"Total 9.25", "Pay now"},
       {{{500, 155}, blue}, {{500, 200}, green}}, "cover: div.bar covers div.total over "},
      // A strip as wide as 70vh that clips its photos at its side shows all five, as the
      // window does: from about 500 / 0.7 px.
      {"a filmstrip that clips at its side", "filmstrip.html", 713, {"Summer album", "Photo 1", "Photo 5"},
       {{{445, 100}, green}, {{540, 100}, white}}, "overflow: div.strip's content runs "},
      // A widget's closed shadow trees on empty divs of one class, the last with the bar, and
      // one on a section that slots none of its own children: found all the same, their bars
      // below the total and the price.
      {"a pay bar in a div's closed shadow tree", "shadow_bar_closed_div.html", 220, {"Total 9.25", "Pay now"},
       {{{500, 155}, blue}, {{500, 200}, green}}, "cover: div.bar covers div.total over "},
      {"a book bar in a section's closed shadow tree", "shadow_bar_closed_section.html", 230,
       {"Price 212.00", "Book now"}, {{{500, 150}, blue}, {{500, 200}, green}}, "cover: div.bar covers div.price over "},
      // A label as wide as half the window's height, its text all in a span, and links in a nav
      // 40 % as wide: their lines are as long as the window makes them only in the window.
      {"a label whose text is in a span", "shipping_label.html", 0, {"Ship to Ada Lovelace", "Returns"},
       {{{5, 60}, white}, {{5, 90}, Rgb{200, 230, 250}}}, "content: div.label's lines are "},
      // A toast that spills up out of a tray with no height, fixed to the bottom, rests below
      // the last line.
      {"a toast out of an empty tray", "toast.html", 130, {"Receipt sent by mail last", "Saved"},
       {{{512, 85}, white}, {{512, 110}, green}}, "cover: div.toast covers p 3 over "},
      // A frame as wide as 60 % of the window's height keeps that width.
      {"a frame sized by the window", "frame_width.html", 0, {"Terms below", "ends here at last"},
       {{{483, 100}, Rgb{0, 0, 0}}}, "content: iframe 1's width is "},
      // Generated content, compared as any other: a notice that the body's ::after fixes to the
      // bottom rests below the last line and its margin, as a toast does, and an amount an
      // ::after draws at 4vh keeps the window's size.
      {"a notice drawn by ::after", "generated_notice.html", 130, {"Receipt sent by mail last", "We use cookies"},
       {{{512, 70}, white}, {{512, 110}, green}}, "cover: body 1::after covers p 3 over "},
      {"an amount drawn by ::after at 4vh", "generated_amount.html", 0, {"Total due", "42.00", "Thank you"}, {},
       "text: span.amount::after's text is "},
      // Closed shadow trees, found through the layout tree: an amount a span's tree draws at
      // 4vh, and a checkout bar in the tree of a div that slots all its children, on a page of
      // over 2,000 elements, below the last line as in an open tree.
      {"an amount drawn at 4vh by a closed tree", "closed_amount.html", 0, {"Total due", "42.00", "Thank you"}, {},
       "text: b 0's text is "},
      {"a checkout bar in a closed tree among many", "closed_checkout.html", 146, {"Total 0.00 last", "Checkout"},
       {{{600, 85}, white}, {{512, 120}, green}}, "cover: div 0 covers p 2 over "},
      // A frame's document, read from the layout tree: a help bar that its body's ::after
      // fixes to the bottom of a frame 40vh tall rests below the frame's last line.
      {"a help bar fixed in a frame", "frame_footer.html", 269, {"Terms end on this line", "Help"},
       {{{500, 120}, white}, {{300, 150}, green}}, "cover: iframe 1: body::after covers iframe 1: p's text over "},
      // A dialog that a backdrop over the window centres stays apart from the page's text.
      {"a dialog centred in a backdrop", "dialog.html", 400, {"Poetry last", "We use cookies"},
       {{{500, 130}, white}, {{500, 200}, green}}, "cover: div.dialog covers p 6 over "},
  };
  for (const auto& c : cases) {
    const std::string html =
        nlohmann::json(ReadFile(std::string(VTRX_SOURCE_DIR) + "/tests/fixtures/layout/" + c.fixture)).dump();
    for (const std::string format : {"pdf", "png"}) {
      SCOPED_TRACE(c.name + " as " + format);
      Conversion run = box_.Run("",
                                R"({"conversionDelay": 0, "outputFormat": ")" + format + R"(", "htmlString": )" +
                                    html + "}",
                                "string." + format, {"--verbose"});
      ASSERT_TRUE(run.Succeeded()) << run.Log();
      ExpectSheet(run, format, c.content, c.words, c.pixels);
      // Each reason names a view short of the one the page was measured at, or of the window
      // (at most a printed page's 1448 px).
      const std::string tag = "[PdfClient] ";
      bool told = false;
      std::istringstream log(run.result.out);
      for (std::string line; std::getline(log, line);) {
        const size_t at = line.find(tag);
        const size_t px = line.find(" px: ", at);
        if (at == std::string::npos || px == std::string::npos) continue;
        const std::string view = line.substr(at + tag.size(), px - at - tag.size());
        if (view.empty() || view.find_first_not_of("0123456789") != std::string::npos) continue;
        EXPECT_LT(std::stoi(view), c.content ? c.content + 3 : 1448) << line;
        told = told || Contains(line, c.why);
      }
      EXPECT_TRUE(told) << c.why << " in: " << run.result.out;
    }
  }
}

// Many empty cells of one parent, in columns that break one of them in shorter views: there
// each cell is read on its own, and the square after them is read as itself, narrower than
// in the window in every shorter view, never the broken cell's width.
TEST_F(WindowTest, ManyBoxesReadTogetherAreEachReadAsThemselves) {
  const std::string html =
      nlohmann::json(ReadFile(std::string(VTRX_SOURCE_DIR) + "/tests/fixtures/layout/cells_columns.html")).dump();
  Conversion run =
      box_.Run("", R"({"conversionDelay": 0, "htmlString": )" + html + "}", "string.pdf", {"--verbose"});
  ASSERT_TRUE(run.Succeeded()) << run.Log();
  ExpectSheet(run, "pdf", 1443, {"December", "Closed on the last day"}, {});
  const std::string told = "content: div.square's width is ";
  int lines = 0;
  std::istringstream log(run.result.out);
  for (std::string line; std::getline(log, line);) {
    const size_t at = line.find(told);
    if (at == std::string::npos) continue;
    ++lines;
    EXPECT_LT(std::stod(line.substr(at + told.size())), 289.6) << line;
  }
  EXPECT_GT(lines, 0) << run.result.out;
}

// The boarding card centred by a transform, with the transform given each way a page can
// give one: every way is seen, and the card is held whole below the bar as before.
TEST_F(WindowTest, ATransformIsSeenWhereverThePageGivesIt) {
  std::string page = ReadFile(std::string(VTRX_SOURCE_DIR) + "/tests/fixtures/layout/boarding.html");
  const std::string rule = " transform: translate(-50%, -50%);";
  const size_t at = page.find(rule);
  ASSERT_NE(at, std::string::npos);
  page.erase(at, rule.size());
  const std::string card = R"(<div class="card">Gate 42 Seat 17A</div>)";
  const auto with = [&](const std::string& replacement, const std::string& after = "") {
    std::string p = page;
    p.replace(p.find(card), card.size(), replacement + after);
    return p;
  };
  const std::string shadowCard = R"(<div class="card">Gate 42 Seat 17A</div><script>
  document.querySelector('.card').attachShadow({ mode: 'open' }).innerHTML =
      '<style>:host { transform: translate(-50%, -50%); }</style><slot></slot>';</script>)";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a style attribute", with(R"(<div class="card" style="translate: -50% -50%">Gate 42 Seat 17A</div>)")},
      {"a rule inserted into an empty sheet", with(card, R"(<style id="css"></style><script>
  document.getElementById('css').sheet.insertRule('.card { transform: translate(-50%, -50%); }');</script>)")},
      // The first tag's text is the second's: only the sheets tell them apart.
      {"a rule inserted into the second of two empty sheets", with(card, R"(<style></style><style id="css"></style>
<script>document.getElementById('css').sheet.insertRule('.card { transform: translate(-50%, -50%); }');</script>)")},
      {"an animation of a script's", with(card, R"(<script>
  document.querySelector('.card').animate([{ translate: '-50% -50%' }, { translate: '-50% -50%' }],
                                          { duration: 1e9, fill: 'both' });</script>)")},
      {"a keyframe", with(R"(<div class="card" style="animation: centred 1000s both">Gate 42 Seat 17A</div>
<style>@keyframes centred { from, to { transform: translate(-50%, -50%); } }</style>)")},
      {"the shadow tree of a div", with(shadowCard)},
      {"a closed shadow tree", with(R"(<boarding-card class="card">Gate 42 Seat 17A</boarding-card><script>
  customElements.define('boarding-card', class extends HTMLElement {
    constructor() {
      super();
      this.attachShadow({ mode: 'closed' }).innerHTML =
          '<style>:host { transform: translate(-50%, -50%); }</style><slot></slot>';
    }
  });</script>)")},
  };
  for (const auto& [name, html] : cases) {
    SCOPED_TRACE(name);
    Conversion run = box_.Run("", R"({"conversionDelay": 0, "htmlString": )" + nlohmann::json(html).dump() + "}",
                              "string.pdf");
    ASSERT_TRUE(run.Succeeded()) << run.Log();
    ExpectSheet(run, "pdf", 400, {"Skyward Air", "Gate 42 Seat 17A"}, {});
  }
}

// A timetable whose every cell lies under as many transparent bands placed over the whole
// table, with a bar fixed to the window's bottom: the bands keep their overlaps in every view,
// so the comparison's work follows what the view moves, and the bar rests below the last line.
TEST_F(WindowTest, ManyBoxesPlacedOverTheContentAreComparedWithinTheWorkAllowed) {
  const Rgb green{0, 150, 0}, white{255, 255, 255};
  for (const int cells : {515, 560}) {
    const int content = 30 + (cells + 11) / 12 * 14 + 40;  // the heading, the rows, the bar
    for (const std::string format : {"pdf", "png"}) {
      SCOPED_TRACE(std::to_string(cells) + " cells as " + format);
      Conversion run = box_.Run(server_.Url("/layout/timetable.html?n=" + std::to_string(cells)),
                                R"({"conversionDelay": 0, "outputFormat": ")" + format + "\"}", "out." + format,
                                {"--verbose"});
      ASSERT_TRUE(run.Succeeded()) << run.Log();
      EXPECT_FALSE(Contains(run.result.out, "work allowed")) << run.result.out;
      ExpectSheet(run, format, content, {"Slot 1", "Slot " + std::to_string(cells) + " last", "Book a slot"},
                  {{{500, content - 20}, green}, {{1000, content - 45}, white}});
    }
  }
}

// A page whose layout tree must be read (a closed shadow tree) but would carry megabytes its
// layout does not explain (an inline image in an attribute) is not read: its sheet is the
// window's, and the log says why. The same image without the closed tree is measured.
TEST_F(WindowTest, ALayoutTreeLargerThanThePageExplainsIsNotRead) {
  const std::string image = "data:image/png;base64," + std::string(5 << 20, 'A');
  for (const bool closed : {true, false}) {
    SCOPED_TRACE(closed ? "with a closed shadow tree" : "without");
    const std::string html =
        "<!DOCTYPE html><body style='margin:0;font:16px sans-serif'><p>Monthly report</p><img src='" + image +
        "' width=40 height=40 alt=''><p id=total>Total due</p>" +
        (closed ? "<script>total.attachShadow({mode: 'closed'}).innerHTML = '<b>Total 42.00</b>';</script>" : "") +
        "</body>";
    Conversion run = box_.Run("", R"({"conversionDelay": 0, "htmlString": )" + nlohmann::json(html).dump() + "}",
                              "string.pdf", {"--verbose"});
    ASSERT_TRUE(run.Succeeded()) << run.Log();
    EXPECT_EQ(Contains(run.result.out, "more than their layout explains"), closed) << run.result.out;
    EXPECT_NEAR(ReadPdfInfo(run.output).height_pt, closed ? 841.89 : 0.775104 * 146 * 0.75, 2.5) << run.Log();
  }
}

// Styles that a CSS-in-JS library builds: empty style tags whose sheets are filled through
// insertRule, a transition on a box sized by the window and a transform in the second. They
// are held and read as the same rules in one tag: the same sheet, and no transition heard.
TEST_F(WindowTest, StylesBuiltThroughTheCssomAreHeldAsAnyOthers) {
  for (const std::string format : {"pdf", "png"}) {
    for (const std::string tags : {"?one", ""}) {
      SCOPED_TRACE(format + tags);
      Conversion run = Convert("/capture/cssom_styles.html" + tags, format);
      ASSERT_TRUE(run.Succeeded()) << run.Log();
      // The stamp's box as laid out before its transform fits from 400 px.
      ExpectSheet(run, format, 400, {"Quarterly report", "Closing line of the report", "Approved"},
                  {{{400, 200}, Rgb{255, 200, 0}}});
      const std::string console = FileExists(run.json_path) ? ReadFile(run.json_path) : "";
      EXPECT_FALSE(Contains(console, "heard")) << console;
    }
  }
}

// The page hears nothing of its measurement: no observer notice, resize, media-query or
// transition event that the window alone would not give, and none of its wrapped built-ins
// runs in the tiny view. Each fixture tells in its console what it hears.
TEST_F(WindowTest, TheMeasurementLeavesNoTraceThePageCanActOn) {
  const auto lines = [](const nlohmann::json& json, bool untilPrint) {
    std::vector<std::string> out;
    if (!json.is_object() || !json.contains("console") || !json["console"].is_array()) return out;
    for (const auto& m : json["console"]) {
      if (!m.is_object() || !m.contains("message") || !m["message"].is_string()) continue;
      const std::string text = m["message"];
      // What the print's own layout shows the page is the print's.
      if (untilPrint && text == "at beforeprint") break;
      out.push_back(text);
    }
    return out;
  };
  const auto count = [](const std::vector<std::string>& all, const std::string& prefix) {
    return std::count_if(all.begin(), all.end(), [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
  };
  for (const std::string format : {"pdf", "png"}) {
    SCOPED_TRACE(format);
    Conversion run = Convert("/capture/measure_traces.html", format);
    ASSERT_TRUE(run.Succeeded()) << run.Log();
    const auto heard = lines(ReadJson(run.json_path), format == "pdf");
    std::string all;
    for (const auto& t : heard) all += t + "\n";
    EXPECT_EQ(count(heard, "tiny view seen"), 0) << all;
    EXPECT_EQ(count(heard, "sentinel notice 1 true"), 1) << all;
    // Nothing changes size or matches otherwise before the print or the shot: the page hears
    // nothing, and the shot's view starts no transition of the hero's.
    for (const std::string none : {"sentinel notice 2", "resize ", "viewport resize", "media ", "transition "})
      EXPECT_EQ(count(heard, none), 0) << none << " in:\n" << all;
    EXPECT_EQ(count(heard, format == "pdf" ? "resize-observer 724" : "resize-observer 400"), 1) << all;
    if (format == "pdf") {
      const PdfInfo info = ReadPdfInfo(run.output);
      EXPECT_EQ(info.pages, 1);
      // The 50vh hero holds half the sheet; with its transition held at the window's size it
      // would make the sheet 724 px taller.
      EXPECT_NEAR(info.height_pt, 0.775104 * 97 * 0.75, 2.5) << run.Log();
      const std::string text = PdfText(run.output);
      EXPECT_TRUE(Contains(text, "Loaded entries 1")) << text;
      EXPECT_FALSE(Contains(text, "Loaded entries 2") || Contains(text, "Resized") || Contains(text, "Grown")) << text;
    }
  }
  // A frame's observer, whose root is the top window, sees only that window.
  for (const std::string format : {"pdf", "png"}) {
    SCOPED_TRACE("a frame's observer in a " + format);
    Conversion run = Convert("/capture/frame_observer.html", format);
    ASSERT_TRUE(run.Succeeded()) << run.Log();
    const auto heard = lines(ReadJson(run.json_path), false);
    std::string all;
    for (const auto& t : heard) all += t + "\n";
    EXPECT_EQ(count(heard, "frame notice"), 1) << all;
    EXPECT_EQ(count(heard, "frame saw a tiny window"), 0) << all;
    if (format == "pdf") {
      EXPECT_EQ(ReadPdfInfo(run.output).pages, 1);
    }
  }
}

}  // namespace
