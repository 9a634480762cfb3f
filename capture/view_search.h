// Which view height the measurement of a short page tries next, from the verdict on the
// last one: the search for the least view that lays the page out as its window does.
#pragma once

// A view's verdict: whether it holds the page, and if not how much taller a view must be
// at least (0: it did not tell, -1: only the text's sizes differ). A view that holds the page
// may tell of a shorter one that does not (below; 0: none).
struct ViewVerdict {
  bool holds = false;
  int need = 0;
  int below = 0;
};

// lo is a view height that does not hold the page, hi one that does; view is the one to
// try next, 0 once hi is the answer.
struct ViewSearch {
  int lo = 0;
  int hi = 0;
  int need = 0;    // what lo's reading told
  int down = 0;    // below a guess that held: how far under hi to try
  int misses = 0;  // guesses that did not hold the page
  bool triedBelowWindow = false;
  bool guess = false;  // view is a guess from need
  int view = 0;
  int tried = 0;  // views tried so far
};

// The guesses that may miss before the search only halves.
constexpr int kMostViewGuessMisses = 5;
// The views a search tries at most; past them hi, which holds the page, is the answer.
constexpr int kMostViews = 48;

// The first view to try, lo's reading having told need.
ViewSearch FirstView(int lo, int hi, int need);

// Whether the 1 px view's reading, read whole, tells that a view as tall as the content
// (oneView) is still too short: a view must be need px taller than 1 px at least.
bool ContentViewShort(int oneView, int need);

// The search past the content's view, which is then not tried, from the view that reading
// guesses; hi holds the page.
ViewSearch PastContentView(int oneView, int hi, int need);

// The view after search.view, given its verdict.
ViewSearch NextView(ViewSearch search, const ViewVerdict& verdict);

// Whether only search.view's verdict counts: just under a view that holds the page, a miss
// ends the search whatever it tells of the views it needs.
bool OnlyVerdict(const ViewSearch& search);
