// The ink measurement pass: how far down the last pages of a PDF are painted.
// Pages are measured from the last one backwards; the pass stops at the first
// page that carries ink and reports, for that page, how far below the page top
// the lowest ink reaches. Paint that is clipped away, fully transparent, the
// first page-covering canvas paint, a solid fill in the background colour or
// (optionally) paint inside caller-given fixed rectangles is not ink.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pdfink {

// An area whose paint does not count, in page points from the top-left corner
// of the page (y grows downwards).
struct FixedRect {
  double x0 = 0;
  double y0 = 0;
  double x1 = 0;
  double y1 = 0;
};

struct InkOptions {
  bool canvasPainted = false;  // the document painted the page background in the canvas colour
  double canvasR = 1.0;        // canvas colour, 0-1; white is the background when not painted
  double canvasG = 1.0;
  double canvasB = 1.0;
  std::int32_t maxPages = 64;  // pages examined, from the last backwards
  std::vector<FixedRect> fixedRects;
  bool firstPageFixedRule = true;  // the fixed rectangles also apply on the first page
  double firstPageTopOffset = 0;   // points at the top of the first page the canvas may leave uncovered
};

// One examined page.
struct PageInk {
  std::int32_t pageIndex = 0;  // 0-based
  double pageHeight = 0;
  bool hasInk = false;
  double inkEnd = 0;      // points from the page top to the lowest ink
  double inkEndText = 0;  // the same for text only (0 when none)
  double inkEndGeom = 0;  // the same for everything but text (0 when none)
  std::int32_t paintOps = 0;      // paints counted as ink
  std::int32_t fixedSkipped = 0;  // paints discarded by the fixed rectangles in the first pass
  bool measuredWithoutFixedRule = false;
  bool readable = true;  // the content could be decoded and interpreted within the budget
};

struct InkResult {
  std::int32_t pages = 0;     // pages in the document
  std::int32_t lastPage = 0;  // 1-based last page with ink; 0 when none among the examined
  double inkEnd = 0;
  double inkEndText = 0;
  double inkEndGeom = 0;
  double pageHeight = 0;  // of lastPage; without ink, of the document's last page (0 when none examined)
  std::vector<PageInk> pageInks;  // the last page of the document first
  std::string error;
  double openMs = 0;
  double pageTreeMs = 0;
  double measureMs = 0;
};

// True when the measurement ran to its end (with or without ink found); false
// with result.error set otherwise. Never throws.
bool RunInkPass(const std::string& path, const InkOptions& options, InkResult& result);

// The pass itself; may throw std::bad_alloc. Called by RunInkPass.
bool MeasureInkPages(const std::string& path, const InkOptions& options, InkResult& result);

}  // namespace pdfink
