// Each resize lays the whole page out anew, so the view the last reading points to is tried
// first; a guess that holds is most often the least view or just above it, so the views
// below it are tried a step further each time (down), before halving. Guesses that keep
// missing give way to halving. Text sized by the window differs in every shorter view: the
// first time only the text differs, the view just short of hi is tried. A view that holds
// may tell of a shorter one that does not, which is then not tried.
#include "capture/view_search.h"

#include <algorithm>

namespace {

ViewSearch Pick(ViewSearch s) {
  s.guess = false;
  if (s.hi - s.lo <= 1 || s.tried >= kMostViews) {
    s.view = 0;
    return s;
  }
  const bool textOnly = s.down == 0 && s.need < 0 && !s.triedBelowWindow;
  s.guess = s.down == 0 && s.need > 0 && s.misses < kMostViewGuessMisses;
  s.triedBelowWindow = s.triedBelowWindow || textOnly;
  s.view = s.down > 0 ? std::max(s.lo + 1, s.hi - s.down)
           : textOnly ? s.hi - 1
           : s.guess  ? std::clamp(s.lo + s.need, s.lo + 1, s.hi - 1)
                      : s.lo + (s.hi - s.lo) / 2;
  return s;
}

}  // namespace

ViewSearch FirstView(int lo, int hi, int need) {
  ViewSearch s;
  s.lo = lo;
  s.hi = hi;
  s.need = need;
  return Pick(s);
}

bool ContentViewShort(int oneView, int need) { return 1 + need > oneView; }

// Every view short of the content's misses as well: the search starts just under it.
ViewSearch PastContentView(int oneView, int hi, int need) {
  return FirstView(oneView - 1, hi, 1 + need - (oneView - 1));
}

ViewSearch NextView(ViewSearch s, const ViewVerdict& verdict) {
  if (!s.view) return s;
  ++s.tried;
  if (verdict.holds) {
    s.down = s.guess ? 1 : s.down * 2;
    s.hi = s.view;
    s.need = 0;
    if (verdict.below > s.lo && verdict.below < s.hi) s.lo = verdict.below;
  } else {
    if (s.guess) ++s.misses;
    s.down = 0;
    s.lo = s.view;
    s.need = verdict.need;
  }
  return Pick(s);
}

bool OnlyVerdict(const ViewSearch& s) { return s.view > 0 && s.view == s.hi - 1; }
