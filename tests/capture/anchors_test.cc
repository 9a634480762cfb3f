// Web-element anchors, bookmark links and document metadata end to end: the
// links in the printed PDF and the records in the output JSON.
#include <gtest/gtest.h>

#include <algorithm>

#include "capture/page_script.h"
#include "tests/capture/capture_checks.h"
#include "tests/support/conversion.h"
#include "tests/support/fixture_server.h"
#include "tests/support/pdf_tools.h"

using namespace vtrx_test;
using vtrx_capture::Contains;
using vtrx_capture::LinksTo;
using vtrx_capture::PdfLinks;
using vtrx_capture::ReadJson;

namespace {

class AnchorsTest : public ::testing::Test {
 protected:
  FixtureServer server_;
  ConversionSandbox box_;
};

std::string PdfTitle(const std::string& pdf) {
  const std::string value = vtrx_capture::LineAfter(RunCommand({"pdfinfo", pdf}).out, "Title:");
  const size_t start = value.find_first_not_of(' ');
  return start == std::string::npos ? "" : value.substr(start);
}

TEST_F(AnchorsTest, SelectedElementsBecomeLinksWithRecordsAndHeadingsGetBookmarkLinks) {
  // The invalid selector is skipped; "h2#intro" selects an element taken already under "h2";
  // "p.lead" comes before the links inside it, so both it and they are selected.
  const std::string cfg = R"({"conversionDelay": 0, "buildParseInfo": true,
      "webElementsSelectors": ["h2", "::bad(", "p.lead", "a.ref", ".tag", "#long", "h2#intro"],
      "pdfBookmarkOptionsSelectors": ["h1", "h2"]})";
  Conversion run = box_.Run(server_.Url("/capture/anchors.html"), cfg, "out.pdf", {"--verbose"});
  ASSERT_TRUE(run.Succeeded()) << run.Log();
  for (const char* line : {"[PdfClient] Injecting anchors for 7 selector(s)...\n",
                           "[PdfClient] Anchor injection JS callback received.\n",
                           "[PdfClient] Injecting bookmark links for 2 selector(s)...\n"})
    EXPECT_TRUE(Contains(run.result.out, line)) << line << run.Log();
  EXPECT_FALSE(Contains(run.result.out, "Capturing document metadata")) << "the anchor script reads the metadata";

  const auto json = ReadJson(run.json_path);
  ASSERT_TRUE(json.is_object()) << run.Log();
  const auto& info = json["parseInfo"];
  EXPECT_EQ(info["htmlDocTitle"], "Anchor Fixture");
  EXPECT_EQ(info["htmlDocDescription"], "A page for anchors");
  EXPECT_EQ(info["htmlDocKeywords"], "alpha, beta");
  EXPECT_GT(info["contentHeight"].get<int>(), 300);

  struct Want {
    std::string selector, id, tag, text, href;  // href "-": no "originalHref" key
  };
  const std::string page = server_.Url("/capture/page.html");
  const std::vector<Want> want = {
      {"h2", "intro", "H2", "Intro & Start", "-"},
      {"h2", "", "H2", "", "-"},
      {"h2", "part2", "H2", "Part Two", "-"},
      {"p.lead", "", "P", "See the second part or another page.", "-"},
      {"a.ref", "", "A", "the second part", "#part2"},
      {"a.ref", "", "A", "another page", page},
      {".tag", "", "SPAN", "TAGGED", "-"},  // MARKED lies inside a data-pdf-bookmark element
      {"#long", "long", "DIV", std::string(500, 'L'), "-"},
  };
  const auto& elements = json["elements"];
  ASSERT_TRUE(elements.is_array());
  ASSERT_EQ(elements.size(), want.size()) << elements.dump(1);
  for (size_t i = 0; i < elements.size(); ++i) {
    const auto& e = elements[i];
    const Want& wanted = want[i];
    SCOPED_TRACE(e.dump());
    EXPECT_EQ(e["anchorId"], "vtrx_" + std::to_string(i));
    EXPECT_EQ(e["selector"], wanted.selector);
    EXPECT_EQ(e["id"], wanted.id);
    EXPECT_EQ(e["tagName"], wanted.tag);
    EXPECT_EQ(e["text"], wanted.text);
    if (wanted.href == "-")
      EXPECT_FALSE(e.contains("originalHref"));
    else
      EXPECT_EQ(e["originalHref"], wanted.href);
  }
  EXPECT_EQ(elements[1]["outerHTML"], "<h2></h2>");
  EXPECT_EQ(elements[0]["cssClassName"], "head first");
  EXPECT_EQ(elements[7]["outerHTML"].get<std::string>().size(), 2000u) << "cut to its first 2000 code units";

  const auto links = PdfLinks(run.output);
  const auto anchors = LinksTo(links, kWebElementLinkPrefix);
  auto find = [&](const std::string& uri) -> const vtrx_capture::PdfLink* {
    for (const auto& l : links)
      if (l.uri == uri) return &l;
    return nullptr;
  };
  // Every element with a box is a link to its id (the empty heading has no height, hence no annotation).
  for (int id : {0, 2, 3, 4, 5, 6, 7}) {
    const std::string uri = std::string(kWebElementLinkPrefix) + "?id=vtrx_" + std::to_string(id);
    EXPECT_NE(find(uri), nullptr) << uri;
  }
  // The links inside the paragraph sit inside its wrapper link.
  const auto* lead = find(std::string(kWebElementLinkPrefix) + "?id=vtrx_3");
  const auto* inner = find(std::string(kWebElementLinkPrefix) + "?id=vtrx_4");
  ASSERT_TRUE(lead && inner);
  EXPECT_GE(inner->y0, lead->y0 - 0.5);
  EXPECT_LE(inner->y1, lead->y1 + 0.5);
  // The rewritten #part2 link leaves a placeholder that still leads to its target.
  bool placeholder = false;
  for (const auto& l : links) placeholder = placeholder || l.dest == "part2";
  EXPECT_TRUE(placeholder);

  // Bookmarks: one group "h1, h2" in document order; the empty heading takes index 2 without a link.
  const auto marks = LinksTo(links, kBookmarkLinkPrefix);
  std::vector<std::string> uris;
  for (const auto& l : marks) uris.push_back(l.uri.substr(std::string(kBookmarkLinkPrefix).size()));
  std::sort(uris.begin(), uris.end());
  EXPECT_EQ(uris, (std::vector<std::string>{"?id=0&text=Main%20Title", "?id=1&text=Intro%20%26%20Start",
                                            "?id=3&text=Part%20Two"}));
  // Each bookmark link is 1 CSS px (about 0.58 pt) at the top left of its heading.
  for (const auto& l : marks) EXPECT_LT(l.x1 - l.x0, 1.0) << l.uri;

  // Chromium carries the page title into the PDF's own metadata.
  EXPECT_EQ(PdfTitle(run.output), "Anchor Fixture");
}

TEST_F(AnchorsTest, MetadataAloneWhenNoElementsAreSelected) {
  Conversion run = box_.Run(server_.Url("/capture/anchors.html"), R"({"conversionDelay": 0, "buildParseInfo": true})",
                            "out.pdf", {"--verbose"});
  ASSERT_TRUE(run.Succeeded()) << run.Log();
  EXPECT_TRUE(Contains(run.result.out, "[PdfClient] Capturing document metadata for parseInfo...\n")) << run.Log();
  EXPECT_FALSE(Contains(run.result.out, "Injecting")) << run.Log();
  const auto json = ReadJson(run.json_path);
  ASSERT_TRUE(json.is_object());
  EXPECT_FALSE(json.contains("elements"));
  EXPECT_EQ(json["parseInfo"]["htmlDocTitle"], "Anchor Fixture");
  EXPECT_EQ(json["parseInfo"]["htmlDocDescription"], "A page for anchors");
  EXPECT_EQ(json["parseInfo"]["htmlDocKeywords"], "alpha, beta");
  EXPECT_TRUE(LinksTo(PdfLinks(run.output), "https://").empty()) << "no link was injected";

  // A page without title or meta tags reports them empty.
  Conversion bare = box_.Run(server_.Url("/capture/clicks.html"), R"({"conversionDelay": 0, "buildParseInfo": true})");
  ASSERT_TRUE(bare.Succeeded()) << bare.Log();
  const auto empty = ReadJson(bare.json_path);
  ASSERT_TRUE(empty.is_object());
  EXPECT_EQ(empty["parseInfo"]["htmlDocTitle"], "");
  EXPECT_EQ(empty["parseInfo"]["htmlDocDescription"], "");
  EXPECT_EQ(empty["parseInfo"]["htmlDocKeywords"], "");
}

TEST_F(AnchorsTest, AFailingAnchorScriptStillLeadsToThePdf) {
  // An SVG document has no head: the anchor script throws before it changes anything.
  const std::string cfg = R"({"conversionDelay": 0, "buildParseInfo": true, "webElementsSelectors": ["text"],
      "pdfBookmarkOptionsSelectors": ["text"]})";
  Conversion run = box_.Run(server_.Url("/capture/no_head.svg"), cfg, "out.pdf", {"--verbose"});
  ASSERT_TRUE(run.Succeeded()) << run.Log();
  EXPECT_TRUE(Contains(run.result.out, "ERROR: [PdfClient] Anchor injection: failed to parse JS result.\n"))
      << run.Log();
  EXPECT_TRUE(Contains(run.result.out, "[PdfClient] Injecting bookmark links for 1 selector(s)...\n"));
  EXPECT_TRUE(Contains(PdfText(run.output), "SVG-TEXT"));
  const auto json = ReadJson(run.json_path);
  ASSERT_TRUE(json.is_object());
  EXPECT_EQ(json["elements"], nlohmann::json::array());
  EXPECT_FALSE(json.contains("error"));
}

TEST_F(AnchorsTest, ThePagesGlobalsAndUnpairedSurrogatesDoNotSpoilTheAnswers) {
  // Before: the replaced JSON.stringify crashed the program, and the lone surrogates
  // made the answers unreadable, so the step waited for the watchdog.
  const std::string fffd = "\xEF\xBF\xBD";
  for (const std::string selectors : {"", R"(, "webElementsSelectors": ["#cut"])"}) {
    SCOPED_TRACE(selectors);
    Conversion run = box_.Run(server_.Url("/capture/tampered.html"),
                              R"({"conversionDelay": 0, "buildParseInfo": true)" + selectors + "}");
    ASSERT_TRUE(run.Succeeded()) << run.Log();
    const auto json = ReadJson(run.json_path);
    ASSERT_TRUE(json.is_object()) << run.Log();
    EXPECT_EQ(json["parseInfo"]["htmlDocTitle"], "Lone " + fffd + " title");
    EXPECT_EQ(json["parseInfo"]["htmlDocDescription"], "Kept");
    ASSERT_TRUE(json["console"].is_array()) << json.dump(1);
    EXPECT_EQ(json["console"][0]["message"], "console " + fffd + " lone");
    if (!selectors.empty()) {
      ASSERT_EQ(json["elements"].size(), 1u) << json.dump(1);
      EXPECT_EQ(json["elements"][0]["text"], std::string(499, 'x') + fffd);
    }
  }
}

}  // namespace
