// What script cannot see, read from a layout tree as DOMSnapshot.captureSnapshot answers it,
// and what a view lays out otherwise than the window.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "capture/unseen_layout.h"

namespace {

// A body holding a paragraph's text and a box with its text: the body's ::after, or (closed)
// a div in the body's closed shadow tree. notice and line are each [x, y, width, height]:
// the box, and its text's one line.
std::string Snapshot(const std::string& position, const std::string& fontSize, const nlohmann::json& notice,
                     const nlohmann::json& line, const nlohmann::json& text, bool closed = false) {
  // strings: 0 "#document", 1 "BODY", 2 "P", 3 "#text", 4 "::after" or "DIV", 5 "after", 6 "static",
  // 7 "16px", 8 position, 9 fontSize, 10 "closed"
  const nlohmann::json strings = {"#document", "BODY", "P",      "#text",  closed ? "DIV" : "::after", "after",
                                  "static",    "16px", position, fontSize, "closed"};
  nlohmann::json nodes = {
      {"parentIndex", {-1, 0, 1, 2, 1}}, {"nodeName", {0, 1, 2, 3, 4}}, {"backendNodeId", {11, 12, 13, 14, 15}}};
  if (closed)
    nodes["shadowRootType"] = {{"index", {4}}, {"value", {10}}};
  else
    nodes["pseudoType"] = {{"index", {4}}, {"value", {5}}};
  const nlohmann::json layout = {{"nodeIndex", {1, 2, 3, 4, 4}},
                                 {"bounds", {{0, 0, 1024, 100}, {0, 0, 1024, 20}, text, notice, line}},
                                 {"styles", {{6, 7}, {6, 7}, {6, 7}, {8, 9}, {8, 9}}},
                                 {"text", {-1, -1, 3, -1, 4}}};
  const nlohmann::json boxes = {{"layoutIndex", {2, 4}}, {"bounds", {text, line}}};
  return nlohmann::json{{"strings", strings},
                        {"documents", {{{"nodes", nodes}, {"layout", layout}, {"textBoxes", boxes}}}}}
      .dump();
}

TEST(UnseenLayoutTest, AViewDiffersWhereWhatScriptCannotSeeIsSizedOrPlacedOtherwise) {
  const nlohmann::json text = {0, 60, 200, 17};
  // In the window the notice rests at the bottom of an 800 px view, below the text.
  const UnseenLayout window =
      ReadUnseenLayout(Snapshot("fixed", "16px", {0, 760, 1024, 40}, {450, 771, 120, 17}, text));
  ASSERT_TRUE(window.read);
  EXPECT_TRUE(window.any);
  struct Case {
    std::string name, snapshot, why;  // why: the start of the reason, "" where the view holds
  } cases[] = {
      {"laid out as in the window", Snapshot("fixed", "16px", {0, 760, 1024, 40}, {450, 771, 120, 17}, text), ""},
      {"moved, still clear of the text", Snapshot("fixed", "16px", {0, 90, 1024, 40}, {450, 101, 120, 17}, text), ""},
      {"over the text", Snapshot("fixed", "16px", {0, 70, 1024, 40}, {450, 81, 120, 17}, text),
       "cover: body::after covers p's text over 7 px"},
      // Only a placed box covers anything.
      {"in the flow, over the text", Snapshot("static", "16px", {0, 70, 1024, 40}, {450, 81, 120, 17}, text), ""},
      {"at another size", Snapshot("fixed", "12px", {0, 760, 1024, 40}, {450, 771, 120, 17}, text),
       "text: body::after's text is 12px, 16px in the window"},
      {"in longer lines", Snapshot("fixed", "16px", {0, 760, 1024, 40}, {450, 771, 140, 17}, text),
       "text: body::after's 1 lines are laid out otherwise"},
      {"not read", "{}", "the layout tree was not read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string why = UnseenDiffers(window, ReadUnseenLayout(c.snapshot));
    EXPECT_EQ(why.substr(0, c.why.size()), c.why) << why;
    EXPECT_EQ(why.empty(), c.why.empty()) << why;
  }
  // A bar in a closed shadow tree, alike; a box of the page's own, seen by script, is not
  // compared here.
  const UnseenLayout closedWindow =
      ReadUnseenLayout(Snapshot("fixed", "16px", {0, 760, 1024, 40}, {450, 771, 120, 17}, text, true));
  EXPECT_EQ(UnseenDiffers(closedWindow, ReadUnseenLayout(Snapshot("fixed", "16px", {0, 70, 1024, 40},
                                                                   {450, 81, 120, 17}, text, true))),
            "cover: div covers p's text over 7 px, which it does not cover in the window");
  // The tree's host, for DevTools to tell its root.
  EXPECT_EQ(closedWindow.closedHosts, std::vector<int>{12});
  EXPECT_TRUE(window.closedHosts.empty());
  const std::string seen = Snapshot("fixed", "16px", {0, 760, 1024, 40}, {450, 771, 120, 17}, text, true);
  nlohmann::json open = nlohmann::json::parse(seen);
  open["documents"][0]["nodes"].erase("shadowRootType");
  const UnseenLayout openWindow = ReadUnseenLayout(open.dump());
  EXPECT_FALSE(openWindow.any);
  open["documents"][0]["layout"]["bounds"][3] = {0, 70, 1024, 40};
  EXPECT_EQ(UnseenDiffers(openWindow, ReadUnseenLayout(open.dump())), "");
}

}  // namespace
