// The order in which a short page's measurement tries views, from the verdicts it reads.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "capture/view_search.h"

namespace {

struct Tried {
  int view;
  ViewVerdict verdict;
};

// Runs the search from lo's reading through the verdicts given, in order: the views it
// tried and its answer (-1 when it asked for more views than were given).
std::pair<std::vector<int>, int> Search(int lo, int hi, int need, const std::vector<ViewVerdict>& verdicts) {
  std::vector<int> views;
  ViewSearch s = FirstView(lo, hi, need);
  for (const ViewVerdict& v : verdicts) {
    if (!s.view) break;
    views.push_back(s.view);
    s = NextView(s, v);
  }
  return {views, s.view ? -1 : s.hi};
}

constexpr ViewVerdict Holds{true, 0};
constexpr ViewVerdict Misses(int need) { return {false, need}; }
// Holds, and tells that a shorter view does not.
constexpr ViewVerdict HoldsOver(int below) { return {true, 0, below}; }

TEST(ViewSearchTest, TriesTheViewsItsVerdictsPointTo) {
  struct Case {
    std::string name;
    int lo, hi, need;  // the first reading: the content's view, the window, what it told
    std::vector<Tried> tried;
    int answer;
  };
  const std::vector<Case> cases = {
      // The guess holds; one step below it does not.
      {"a guess that holds", 180, 1448, 40, {{220, Holds}, {219, Misses(1)}}, 220},
      // Its reading tells the view under it misses: that one is not tried.
      {"a guess that holds and tells of the view under it", 180, 1448, 40, {{220, HoldsOver(219)}}, 220},
      {"a view told of that is known already", 180, 1448, 40, {{220, HoldsOver(180)}, {219, Misses(1)}}, 220},
      {"a view told of further down", 100, 1000, 100,
       {{200, HoldsOver(150)}, {199, Holds}, {197, Misses(0)}, {198, HoldsOver(197)}}, 198},
      // Five guesses miss: the sixth reading's need is not followed, the rest is halved.
      {"guesses that keep missing give way to halving", 136, 1448, 52,
       {{188, Misses(52)}, {240, Misses(16)}, {256, Misses(8)}, {264, Misses(4)}, {268, Misses(2)},
        {858, Holds}, {563, Holds}, {415, Holds}, {341, Holds}, {304, Holds}, {286, Holds}, {277, Holds},
        {272, Holds}, {270, Holds}, {269, Misses(2)}},
       270},
      // Only text differs: the view just short of the window first, once; then halving.
      {"text sized by the window's height", 52, 1448, -1,
       {{1447, Holds}, {749, Holds}, {400, Misses(-1)}, {574, Holds}, {487, Misses(-1)}, {530, Holds},
        {508, Holds}, {497, Misses(-1)}, {502, Holds}, {499, Misses(-1)}, {500, Misses(-1)}, {501, Holds}},
       501},
      {"text that differs in every shorter view", 1, 1448, -1, {{1447, Misses(-1)}}, 1448},
      // Below a guess that held, steps of 1, 2, 4, 8; a miss there ends the steps.
      {"steps down from a guess that held", 100, 1000, 100,
       {{200, Holds}, {199, Holds}, {197, Holds}, {193, Holds}, {185, Misses(0)}, {189, Holds}, {187, Misses(0)},
        {188, Holds}},
       188},
      // A guess past the window is the view just under it; a step down never reaches lo.
      {"a side column's page", 216, 1448, 68,
       {{284, Misses(1164)}, {1447, Holds}, {1446, Holds}, {1444, Holds}, {1440, Holds}, {1432, Holds},
        {1416, Holds}, {1384, Holds}, {1320, Holds}, {1192, Holds}, {936, Holds}, {424, Misses(1024)},
        {935, Holds}, {934, Holds}, {932, Holds}, {928, Holds}, {920, Holds}, {904, Holds}, {872, Holds},
        {808, Holds}, {680, Misses(55)}, {735, Holds}, {734, Holds}, {732, Holds}, {728, Holds}, {720, Holds},
        {704, Holds}, {681, Misses(11)}, {692, Holds}, {691, Misses(1)}},
       692},
      // Nothing left between a view that misses and one that holds.
      {"adjacent views", 10, 11, 5, {}, 11},
      {"the same view", 10, 10, 0, {}, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> expected;
    std::vector<ViewVerdict> verdicts;
    for (const Tried& t : c.tried) {
      expected.push_back(t.view);
      verdicts.push_back(t.verdict);
    }
    // One more verdict than expected: a search that asks for it has gone on too long.
    verdicts.push_back(Holds);
    const auto [views, answer] = Search(c.lo, c.hi, c.need, verdicts);
    EXPECT_EQ(views, expected);
    EXPECT_EQ(answer, c.answer);
  }
}

// The 1 px view, read whole, may tell that the content's own view is too short: the search
// then starts from its guess, with every view short of the content's known to miss, and
// steps down as far as the content's view where the guess went past the least.
TEST(ViewSearchTest, The1PxViewMayPassOverTheContentsView) {
  EXPECT_FALSE(ContentViewShort(88, 87));  // the content's own view: tried first
  EXPECT_FALSE(ContentViewShort(88, 0));
  EXPECT_FALSE(ContentViewShort(88, -1));  // only text differs
  EXPECT_TRUE(ContentViewShort(88, 88));
  struct Case {
    std::string name;
    int oneView, hi, need;
    std::vector<Tried> tried;
    int answer;
  };
  const std::vector<Case> cases = {
      {"a seat map whose back row clears the heading at 248 px", 88, 1448, 247, {{248, HoldsOver(247)}}, 248},
      {"a guess short of the least", 88, 1448, 122, {{123, Misses(96)}, {219, Holds}, {218, Misses(1)}}, 219},
      {"a guess past the window", 88, 1448, 5000, {{1447, Misses(0)}}, 1448},
      {"a guess past a content's view that holds after all", 100, 1000, 199,
       {{200, Holds}, {199, Holds}, {197, Holds}, {193, Holds}, {185, Holds}, {169, Holds}, {137, Holds},
        {100, Holds}},
       100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ContentViewShort(c.oneView, c.need));
    std::vector<int> views;
    ViewSearch s = PastContentView(c.oneView, c.hi, c.need);
    for (const Tried& t : c.tried) {
      if (!s.view) break;
      views.push_back(s.view);
      EXPECT_GE(s.view, c.oneView);
      s = NextView(s, t.verdict);
    }
    std::vector<int> expected;
    for (const Tried& t : c.tried) expected.push_back(t.view);
    EXPECT_EQ(views, expected);
    EXPECT_EQ(s.view, 0);
    EXPECT_EQ(s.hi, c.answer);
  }
}

TEST(ViewSearchTest, ASearchPastItsViewsAnswersTheViewThatHolds) {
  // Guesses far past the least view step down slowly: the views tried are bounded all the
  // same, and the answer is then the least view known to hold the page.
  ViewSearch s = FirstView(40, 1 << 24, 1000);
  int views = 0, least = 100000;
  while (s.view && views < 1000) {
    s = NextView(s, s.view >= least ? Holds : Misses((least - s.view) * 3 + 7));
    ++views;
  }
  EXPECT_EQ(views, kMostViews);
  EXPECT_EQ(s.view, 0);
  EXPECT_GE(s.hi, least);
}

// Whatever a page tells of the views it needs, rightly or not, the search ends at the least
// view that holds it, trying each view once, strictly between the two it started from; a
// view that only tells whether it holds is one whose need would not count.
TEST(ViewSearchTest, FindsTheLeastViewWhateverTheNeedsTell) {
  struct Teller {
    std::string name;
    int (*need)(int view, int least);
  };
  const std::vector<Teller> tellers = {
      {"exact", [](int view, int least) { return least - view; }},
      {"short by a third", [](int view, int least) { return std::max(1, (least - view) * 2 / 3); }},
      {"past it", [](int view, int least) { return (least - view) * 3 + 7; }},
      {"nothing", [](int, int) { return 0; }},
      {"text only", [](int, int) { return -1; }},
      {"one px", [](int, int) { return 1; }},
  };
  const int lo = 40, hi = 1448;
  for (const Teller& t : tellers) {
    for (int least = lo + 1; least <= hi; least += 7) {
      // The least view may also tell, rightly, that the one under it misses.
      for (const bool tells : {false, true}) {
        SCOPED_TRACE(t.name + ", least " + std::to_string(least) + (tells ? ", telling" : ""));
        std::set<int> tried;
        ViewSearch s = FirstView(lo, hi, t.need(lo, least));
        while (s.view && tried.size() < 100) {
          ASSERT_GT(s.view, lo);
          ASSERT_LT(s.view, hi);
          ASSERT_TRUE(tried.insert(s.view).second) << s.view << " twice";
          // Where only the verdict counts, a miss ends the search whatever it needs.
          if (OnlyVerdict(s) && s.view < least) {
            EXPECT_EQ(NextView(s, Misses(1)).view, 0);
            EXPECT_EQ(NextView(s, Misses(-1)).view, 0);
            EXPECT_EQ(NextView(s, Misses(100000)).view, 0);
          }
          s = NextView(s, s.view > least    ? Holds
                          : s.view == least ? HoldsOver(tells ? least - 1 : 0)
                                            : Misses(t.need(s.view, least)));
        }
        ASSERT_EQ(s.view, 0) << "still searching after " << tried.size() << " views";
        EXPECT_EQ(s.hi, least);
      }
    }
  }
}

}  // namespace
