// What the measuring script is handed of a layout tree, as DOMSnapshot.captureSnapshot
// answers it: closed shadow trees, pseudo-elements and frames' documents.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "capture/unseen_layout.h"

namespace {

// A node of a document: its parent, type, name and backend node id.
struct Node {
  int parent;
  int type;
  std::string name;
  int backend;
};

// A layout object: its node, bounds, position and font size, and text (-1 for none).
struct Object {
  int node;
  std::vector<double> bounds;
  std::string position;
  int text = -1;
};

class Answer {
 public:
  int String(const std::string& s) {
    for (size_t i = 0; i < strings_.size(); ++i)
      if (strings_[i] == s) return static_cast<int>(i);
    strings_.push_back(s);
    return static_cast<int>(strings_.size() - 1);
  }

  // A document of nodes and objects; rare data as {node: value}.
  void Document(const std::vector<Node>& nodes, const std::vector<Object>& objects,
                const std::vector<std::pair<int, std::string>>& pseudo,
                const std::vector<std::pair<int, std::string>>& shadow,
                const std::vector<std::pair<int, int>>& frames, double scrollY = 0) {
    nlohmann::json n = {{"parentIndex", nlohmann::json::array()}, {"nodeType", nlohmann::json::array()},
                        {"nodeName", nlohmann::json::array()}, {"backendNodeId", nlohmann::json::array()}};
    for (const Node& node : nodes) {
      n["parentIndex"].push_back(node.parent);
      n["nodeType"].push_back(node.type);
      n["nodeName"].push_back(String(node.name));
      n["backendNodeId"].push_back(node.backend);
    }
    const auto rare = [this](const std::vector<std::pair<int, std::string>>& list) {
      nlohmann::json r = {{"index", nlohmann::json::array()}, {"value", nlohmann::json::array()}};
      for (const auto& [node, value] : list) {
        r["index"].push_back(node);
        r["value"].push_back(String(value));
      }
      return r;
    };
    n["pseudoType"] = rare(pseudo);
    n["shadowRootType"] = rare(shadow);
    nlohmann::json f = {{"index", nlohmann::json::array()}, {"value", nlohmann::json::array()}};
    for (const auto& [node, doc] : frames) {
      f["index"].push_back(node);
      f["value"].push_back(doc);
    }
    n["contentDocumentIndex"] = f;
    nlohmann::json layout = {{"nodeIndex", nlohmann::json::array()}, {"bounds", nlohmann::json::array()},
                             {"styles", nlohmann::json::array()}, {"text", nlohmann::json::array()}};
    nlohmann::json boxes = {{"layoutIndex", nlohmann::json::array()}, {"bounds", nlohmann::json::array()}};
    for (size_t k = 0; k < objects.size(); ++k) {
      const Object& o = objects[k];
      layout["nodeIndex"].push_back(o.node);
      layout["bounds"].push_back(o.bounds);
      layout["styles"].push_back({String(o.position), String("16px"), String("0s"), String("0s")});
      layout["text"].push_back(o.text >= 0 ? String("some text") : -1);
      if (o.text >= 0) {
        boxes["layoutIndex"].push_back(k);
        boxes["bounds"].push_back(o.bounds);
      }
    }
    documents_.push_back({{"nodes", n}, {"layout", layout}, {"textBoxes", boxes}, {"scrollOffsetX", 0},
                          {"scrollOffsetY", scrollY}});
  }

  std::string Text() const { return nlohmann::json{{"strings", strings_}, {"documents", documents_}}.dump(); }

 private:
  std::vector<std::string> strings_;
  nlohmann::json documents_ = nlohmann::json::array();
};

TEST(UnseenLayoutTest, ClosedTreesPseudoElementsAndFramesAreToldAsTheScriptTakesThem) {
  Answer a;
  // The page: a host whose closed tree holds only text; a closed tree whose div hosts another
  // closed tree; a p with an ::after of text, a placed empty ::before and a clearfix ::after;
  // an iframe.
  a.Document({{-1, 9, "#document", 1},  {0, 1, "HTML", 2},     {1, 1, "BODY", 3},     {2, 1, "SPAN", 4},
              {3, 3, "#text", 5},       {2, 1, "X-A", 6},      {5, 1, "DIV", 7},      {6, 1, "B", 8},
              {7, 3, "#text", 9},       {2, 1, "P", 10},       {9, 1, "::after", 11}, {9, 1, "::before", 12},
              {2, 1, "DIV", 13},        {12, 1, "::after", 14}, {2, 1, "IFRAME", 15}},
             {{3, {0, 0, 80, 20}, "static"},
              {4, {0, 0, 80, 20}, "static", 1},
              {5, {0, 20, 300, 40}, "static"},
              {7, {0, 30, 300, 10}, "fixed"},
              {10, {0, 40, 60, 20}, "static"},
              {10, {0, 40, 60, 20}, "static", 1},
              {11, {0, 0, 2, 2}, "absolute"},
              {13, {0, 0, 0, 0}, "static"},
              {14, {10, 200, 300, 150}, "static"}},
             {{10, "after"}, {11, "before"}, {13, "after"}}, {{4, "closed"}, {6, "closed"}, {7, "closed"}, {8, "closed"}},
             {{14, 1}});
  // The frame's document, scrolled 30 px, with a fixed bar and its text, a paragraph's text,
  // and a frame of its own whose text is read as part of it.
  a.Document({{-1, 9, "#document", 20}, {0, 1, "HTML", 21}, {1, 1, "BODY", 22}, {2, 1, "DIV", 23}, {3, 3, "#text", 24},
              {2, 1, "P", 25}, {5, 3, "#text", 26}, {2, 1, "IFRAME", 27}},
             {{3, {0, 100, 300, 20}, "fixed"},
              {4, {5, 102, 50, 16}, "static", 1},
              {6, {0, 40, 100, 18}, "static", 1},
              {7, {0, 60, 100, 50}, "static"}},
             {}, {}, {{7, 2}}, 30);
  a.Document({{-1, 9, "#document", 30}, {0, 1, "HTML", 31}, {1, 3, "#text", 32}}, {{2, {1, 2, 10, 10}, "static", 1}},
             {}, {}, {});

  const LayoutTree tree = ReadLayoutTree(a.Text());
  ASSERT_EQ(tree.failure, "");
  EXPECT_EQ(tree.documents, 3);
  EXPECT_EQ(tree.work, 15 + 9 + 8 + 4 + 3 + 1);
  // The x-a's tree places its b: the script reads it, and under each element inside it (the
  // div, the b) its first node, where a tree inside may start. The span's tree, text alone
  // in its host's box at its size, stands there: the span is the first element the script
  // reads of those laid out here (the span, the x-a, the b in its read tree, the iframe).
  EXPECT_EQ(tree.closedTops, (std::vector<int>{7}));
  EXPECT_EQ(tree.closedInner, (std::vector<int>{8, 9}));
  EXPECT_EQ(tree.standingTops, (std::vector<int>{5}));
  EXPECT_EQ(nlohmann::json::parse(tree.standing), (nlohmann::json{{"elements", 4}, {"hosts", {{0, "span"}}}}));
  // The ::after of text and the placed ::before; not the empty clearfix. Their p lays out no
  // box of its own, so the script cannot find them by its place.
  EXPECT_EQ(tree.pseudos, (std::vector<int>{11, 12}));
  EXPECT_EQ(tree.pseudoPlaces, "");
  EXPECT_EQ(tree.frameOwners, (std::vector<int>{15}));
  const nlohmann::json frames = nlohmann::json::parse(tree.frames);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]["id"], 15);
  const nlohmann::json& objects = frames[0]["objects"];
  ASSERT_EQ(objects.size(), 4u);
  // The bar, in the frame's view (its document scrolled 30 px), and its text inside it.
  EXPECT_EQ(objects[0]["t"], 0);
  EXPECT_EQ(objects[0]["o"], -1);
  EXPECT_EQ(objects[0]["n"], "div");
  EXPECT_EQ(objects[0]["b"], (nlohmann::json{0, 70, 300, 90}));
  EXPECT_EQ(objects[1]["t"], 1);
  EXPECT_EQ(objects[1]["o"], 0);
  EXPECT_EQ(objects[1]["n"], "div's text");
  EXPECT_EQ(objects[2]["o"], -1);
  EXPECT_EQ(objects[2]["n"], "p's text");
  // The inner frame's text, where the inner frame shows it.
  EXPECT_EQ(objects[3]["b"], (nlohmann::json{1, 32, 11, 42}));
  EXPECT_EQ(objects[0]["k"], "1:3:0");
}

TEST(UnseenLayoutTest, AnAnswerThatIsNoLayoutTreeSaysSo) {
  for (const std::string text : {"", "{}", R"({"strings": [], "documents": []})",
                                 R"({"strings": [], "documents": [{"nodes": {}}]})"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ReadLayoutTree(text).failure.empty());
  }
}

// A list item's marker and a div's fixed ::after, told by their elements' places among those
// the script reads; where one's element lays out no box, none is told so.
TEST(UnseenLayoutTest, PseudoElementsAreToldByTheirElementsPlaces) {
  for (const bool divBox : {true, false}) {
    SCOPED_TRACE(divBox ? "the div has a box" : "the div has none");
    Answer a;
    std::vector<Object> objects = {{1, {0, 0, 800, 600}, "static"},   {2, {8, 8, 784, 100}, "static"},
                                   {3, {8, 8, 784, 20}, "static"},    {4, {48, 8, 744, 20}, "static"},
                                   {5, {30, 8, 10, 20}, "static", 1}, {7, {0, 560, 800, 40}, "fixed"}};
    if (divBox) objects.push_back({6, {8, 28, 784, 20}, "static"});
    a.Document({{-1, 9, "#document", 1}, {0, 1, "HTML", 2}, {1, 1, "BODY", 3}, {2, 1, "UL", 4}, {3, 1, "LI", 5},
                {4, 1, "::marker", 6}, {2, 1, "DIV", 7}, {6, 1, "::after", 8}},
               objects, {{5, "marker"}, {7, "after"}}, {}, {});
    const LayoutTree tree = ReadLayoutTree(a.Text());
    ASSERT_EQ(tree.failure, "");
    EXPECT_EQ(tree.pseudos, (std::vector<int>{6, 8}));
    if (!divBox) {
      EXPECT_EQ(tree.pseudoPlaces, "");
      continue;
    }
    EXPECT_EQ(nlohmann::json::parse(tree.pseudoPlaces),
              (nlohmann::json{{"elements", 5}, {"pseudos", {{3, "li", "::marker"}, {4, "div", "::after"}}}}));
  }
  // A page with none tells none, and how many elements the script reads.
  Answer a;
  a.Document({{-1, 9, "#document", 1}, {0, 1, "HTML", 2}, {1, 1, "BODY", 3}},
             {{1, {0, 0, 800, 600}, "static"}, {2, {8, 8, 784, 100}, "static"}}, {}, {}, {});
  const LayoutTree tree = ReadLayoutTree(a.Text());
  EXPECT_EQ(nlohmann::json::parse(tree.pseudoPlaces), (nlohmann::json{{"elements", 2}, {"pseudos", nlohmann::json::array()}}));
}

}  // namespace
