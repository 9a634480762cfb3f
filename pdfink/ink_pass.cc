/*
 * Finds the last inked page of a PDF and how far down its ink reaches. MeasureInkPages opens the
 * document and walks the pages from the last one backwards. It decodes each page's content with
 * PageContent, interprets it through RunPagePass, and stops at the first page whose record carries
 * ink. Two pass-wide budgets, tokensLeft and decodeLeft, are passed by reference through every
 * page and every pass, so work spent on blank trailing pages is charged against the pages after
 * them. A page that cannot be decoded, or whose pass runs out of budget, is recorded as inked down
 * to its full height, which ends the walk.
 */
#include "pdfink/ink_pass.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

#include "pdfink/document.h"
#include "pdfink/inflate.h"
#include "pdfink/interpreter.h"
#include "pdfink/trace.h"

namespace pdfink {
namespace {

// Work the whole pass may do, beyond the per-page token budget: two full page
// budgets of tokens, and as many decoded content and Form bytes as one stream
// may hold. A real document's trailing pages come nowhere near; a hostile one
// with many blank but costly pages, or a large Form drawn again and again,
// ends with its current page counted as painted.
constexpr std::int64_t kPassTokenAllowance = 2 * kPageTokenBudget;
constexpr std::int64_t kPassDecodeAllowance = static_cast<std::int64_t>(kInflateOutputCap);

// Steady-clock time in milliseconds, keeping fractions by dividing nanoseconds by 1e6; only
// differences between two calls carry meaning.
double NowMs() {
  return static_cast<double>(
             std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                 .count()) /
         1e6;
}

// Decoded page content; false when a part of it cannot be decoded or would
// take the pass past its decoding allowance (bytes read and written).
bool PageContent(Document& doc, const ObjPtr& page, std::int64_t& decodeLeft, std::vector<std::uint8_t>& content) {
  // Cleared first so a false return leaves no bytes from the previous page. A Contents entry that
  // is neither an array nor a stream leaves content empty and returns true, so such a page shows
  // no ink.
  content.clear();
  // StreamData takes a size_t limit, so a negative remainder is clamped to 0 instead of wrapping
  // to a huge value.
  auto limit = [&] { return static_cast<std::size_t>(std::max<std::int64_t>(decodeLeft, 0)); };
  ObjPtr contents = Resolve(doc, DictGet(*page, "Contents"));
  std::vector<std::uint8_t> part;
  std::size_t work = 0;
  if (contents->type == ObjType::Array) {
    for (const ObjPtr& item : contents->items) {
      if (decodeLeft <= 0) return false;
      const bool ok = StreamData(doc, Resolve(doc, item), part, limit(), nullptr, &work);
      // Each part is charged one extra unit for the newline appended below, so even an array of
      // empty streams drains the allowance.
      decodeLeft -= static_cast<std::int64_t>(work) + 1;
      if (!ok || decodeLeft < 0) return false;
      content.insert(content.end(), part.begin(), part.end());
      // The newline keeps the last token of one part from joining the first token of the next.
      content.push_back('\n');
    }
  } else if (contents->type == ObjType::Stream) {
    if (decodeLeft <= 0) return false;
    const bool ok = StreamData(doc, contents, content, limit(), nullptr, &work);
    decodeLeft -= static_cast<std::int64_t>(work);
    if (!ok || decodeLeft < 0) return false;
  }
  return true;
}

// Copied out of InkState after one pass; the min-y fields keep the 1e300 sentinel when nothing of
// that kind was painted, and DistanceFromTop reads that as none.
struct PassOutcome {
  bool hasInk = false;
  bool exhausted = false;
  std::int32_t paintOps = 0;
  std::int32_t fixedSkipped = 0;
  double minY = 1e300;
  double minYText = 1e300;
  double minYGeom = 1e300;
};

PassOutcome RunPagePass(Document& doc, const InkOptions& options, const std::vector<std::uint8_t>& content,
                        const ObjPtr& resources, const Box& pageBox, const Box& canvasBox, bool fixedRule,
                        std::int64_t& tokensLeft, std::int64_t& decodeLeft) {
  // A fresh InkState per pass, so the rule-free second pass starts with no first-paint, ink or
  // fixed-skip state left over from the first.
  InkState st(doc, options);
  st.pageBox = pageBox;
  st.canvasBox = canvasBox;
  st.fixedRule = fixedRule;
  st.decodeBudget = decodeLeft;
  GraphicsState gs;
  gs.clip = pageBox;
  // Depth 0: Forms drawn from this stream count their nesting from here.
  RunContentStream(st, content, resources, gs, 0);
  // Tokens used are charged as the page budget minus what st.budget has left; clamping at 0 means
  // an overdrawn budget charges exactly one full page.
  tokensLeft -= kPageTokenBudget - std::max<std::int64_t>(st.budget, 0);
  // Form decoding inside the pass spends st.decodeBudget; writing it back lets the next pass or
  // page see the remainder.
  decodeLeft = st.decodeBudget;
  PassOutcome out;
  out.hasInk = st.hasInk;
  out.exhausted = st.budgetExhausted;
  out.paintOps = st.paintOps;
  out.fixedSkipped = st.fixedSkipped;
  out.minY = st.minY;
  out.minYText = st.minYText;
  out.minYGeom = st.minYGeom;
  return out;
}

// Distance from the page top down to y, clamped to the page; 0 for none.
double DistanceFromTop(double top, double height, double y) {
  // The 1e300 sentinel (nothing painted) and NaN both fail this test and give 0.
  if (!(y < 1e299)) return 0;
  // Example: with top 792 and height 792, y 100 gives 692. Ink below the page bottom clamps to the
  // height, and ink above the top gives a negative d and so 0.
  const double d = std::min(top - y, height);
  return d > 0 ? d : 0;
}

}  // namespace

bool MeasureInkPages(const std::string& path, const InkOptions& options, InkResult& result) {
  // Reset so that no field from a previous call survives an early return.
  result = InkResult();
  Document doc;
  const double openStart = NowMs();
  std::string error;
  if (!doc.Open(path, &error)) {
    result.error = error;
    return false;
  }
  result.openMs = NowMs() - openStart;

  const double treeStart = NowMs();
  const std::vector<ObjPtr>& pages = doc.Pages();
  result.pageTreeMs = NowMs() - treeStart;
  result.pages = static_cast<std::int32_t>(pages.size());
  if (pages.empty()) {
    result.error = UsesCrossReferenceStreams(doc) ? kXrefStreamsUnsupported : "no pages";
    return false;
  }

  const double measureStart = NowMs();
  std::int64_t tokensLeft = kPassTokenAllowance;
  std::int64_t decodeLeft = kPassDecodeAllowance;
  std::vector<std::uint8_t> content;
  // The walk runs from the last page backwards; maxPages caps the records pushed, not the pages in
  // the document.
  for (std::int64_t i = static_cast<std::int64_t>(pages.size()) - 1;
       i >= 0 && static_cast<std::int64_t>(result.pageInks.size()) < options.maxPages; --i) {
    const ObjPtr& page = pages[static_cast<std::size_t>(i)];

    // US Letter in points, kept when MediaBox is missing or has fewer than four entries.
    Box box = {0, 0, 612, 792};
    ObjPtr mediaBox = GetInherited(doc, page, "MediaBox");
    if (mediaBox->type == ObjType::Array && mediaBox->items.size() >= 4) {
      double v[4];
      for (int k = 0; k < 4; ++k) v[k] = GetNumber(doc, mediaBox->items[k], 0);
      // Corners are normalised, so a MediaBox written as [612 792 0 0] still gives x0 < x1 and y0
      // < y1.
      box = {std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
      const double w = box[2] - box[0], h = box[3] - box[1];
      // Negated so NaN sizes also fail; a single bad page ends the whole pass with an error
      // instead of being skipped.
      if (!(w > 1 && w < 1000000 && h > 1 && h < 1000000)) {
        result.error = "unusable MediaBox";
        return false;
      }
    }
    const double height = box[3] - box[1];
    const double top = box[3];

    PageInk rec;
    rec.pageIndex = static_cast<std::int32_t>(i);
    rec.pageHeight = height;
    // With the token allowance spent, the short-circuit skips decoding and the page counts as
    // unreadable.
    const bool readable = tokensLeft > 0 && PageContent(doc, page, decodeLeft, content);
    ObjPtr resources = GetInherited(doc, page, "Resources");

    // An unreadable page counts as ink over its full height, so the walk stops here instead of
    // reporting an earlier page as the last.
    if (!readable) {
      rec.readable = false;
      rec.hasInk = true;
      rec.inkEnd = height;
    } else {
      // The fixed rectangles apply on every page but the first, and on the first as well when
      // firstPageFixedRule is set.
      const bool rule = !options.fixedRects.empty() && (i != 0 || options.firstPageFixedRule);
      Box canvas = box;
      // Lowering the canvas top lets a first-page background that leaves the offset strip
      // uncovered still match as the canvas; e.g. offset 72 on a box from 0 to 792 puts the canvas
      // top at 720.
      if (i == 0 && options.firstPageTopOffset > 0 && options.firstPageTopOffset < height)
        canvas[3] -= options.firstPageTopOffset;

      const PassOutcome first = RunPagePass(doc, options, content, resources, box, canvas, rule, tokensLeft,
                                            decodeLeft);
      PassOutcome chosen = first;
      bool measured = true;
      // A rule pass with no ink may mean every paint sat inside a fixed rectangle; then the page
      // is measured again without the rule so it is not taken as blank. With nothing skipped
      // either, the page really is blank and the first pass stands.
      if (rule && !first.hasInk && !first.exhausted) {
        if (first.fixedSkipped > 0) {
          chosen = RunPagePass(doc, options, content, resources, box, canvas, false, tokensLeft, decodeLeft);
          InkTrace("[ink] page %d: every op was inside a fixed rectangle (%d) - measured without the rule\n",
                   static_cast<int>(i + 1), first.fixedSkipped);
          rec.measuredWithoutFixedRule = true;
        } else {
          measured = false;
        }
      }

      // A pass that ran out of tokens or decoding allowance is treated like unreadable content.
      if (measured && chosen.exhausted) {
        rec.readable = false;
        rec.hasInk = true;
        rec.inkEnd = rec.inkEndGeom = height;
      } else if (measured) {
        rec.hasInk = chosen.hasInk;
        rec.paintOps = chosen.paintOps;
        // Always taken from the first pass, since the rule-free pass skips nothing.
        rec.fixedSkipped = first.fixedSkipped;
        if (chosen.hasInk) {
          rec.inkEnd = DistanceFromTop(top, height, chosen.minY);
          rec.inkEndText = DistanceFromTop(top, height, chosen.minYText);
          rec.inkEndGeom = DistanceFromTop(top, height, chosen.minYGeom);
        }
      } else {
        rec.fixedSkipped = first.fixedSkipped;
      }
      // The negated checks catch NaN as well as out-of-range values; text and geometry fall back
      // to the overall end.
      if (!(rec.inkEnd >= 0 && rec.inkEnd <= height)) rec.inkEnd = height;
      if (!(rec.inkEndText >= 0 && rec.inkEndText <= height)) rec.inkEndText = rec.inkEnd;
      if (!(rec.inkEndGeom >= 0 && rec.inkEndGeom <= height)) rec.inkEndGeom = rec.inkEnd;
    }

    result.pageInks.push_back(rec);
    if (rec.hasInk) {
      // 1-based, unlike pageIndex.
      result.lastPage = static_cast<std::int32_t>(i + 1);
      result.inkEnd = rec.inkEnd;
      result.inkEndText = rec.inkEndText;
      result.inkEndGeom = rec.inkEndGeom;
      result.pageHeight = rec.pageHeight;
      result.measureMs = NowMs() - measureStart;
      return true;
    }
  }

  result.measureMs = NowMs() - measureStart;
  result.lastPage = 0;
  result.inkEnd = 0;
  // front() is the document's last page, since the walk starts there.
  result.pageHeight = result.pageInks.empty() ? 0 : result.pageInks.front().pageHeight;
  return true;
}

bool RunInkPass(const std::string& path, const InkOptions& options, InkResult& result) {
  try {
    // Any exception from the pass, std::bad_alloc included, is caught below, so callers only ever
    // see false with result.error set.
    return MeasureInkPages(path, options, result);
  } catch (const std::exception& e) {
    result.error = std::string("ink pass exception: ") + e.what();
  } catch (...) {
    result.error = "ink pass exception";
  }
  return false;
}

}  // namespace pdfink
