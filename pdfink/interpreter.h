// The measuring content-stream interpreter: it walks a page's content (and its
// Form XObjects) and reports every paint as a device-space box. Paths become
// bounding boxes, clipping a clip box, text estimated glyph boxes, images their
// unit square, colour one fill colour in RGB. It never fails: unknown
// operators, missing operands and broken resources degrade to no-ops.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pdfink/document.h"
#include "pdfink/ink_pass.h"
#include "pdfink/object.h"

namespace pdfink {

using Matrix = std::array<double, 6>;  // a b c d e f: (x, y) -> (a x + c y + e, b x + d y + f)
using Box = std::array<double, 4>;     // x0 y0 x1 y1

inline constexpr Matrix kIdentity = {1, 0, 0, 1, 0, 0};
inline constexpr std::int64_t kPageTokenBudget = 5000000;

// Vertical metrics per unit of font size (descent negative).
struct FontMetrics {
  double ascent = 0.9;
  double descent = -0.25;
  bool twoByte = false;  // Type0: two string bytes make one glyph
};

// Measuring state of one pass over one page.
struct InkState {
  InkState(Document& doc, const InkOptions& opts) : document(doc), options(opts) {}

  bool hasInk = false;
  double minY = 1e300;  // lowest bottom edge of ink (device y, PDF y-up)
  double minYText = 1e300;
  double minYGeom = 1e300;
  std::int32_t paintOps = 0;
  std::int32_t fixedSkipped = 0;
  std::int64_t budget = kPageTokenBudget;  // tokens left, shared by the page and its Forms
  bool budgetExhausted = false;
  Document& document;
  const InkOptions& options;
  Box pageBox = {0, 0, 612, 792};
  Box canvasBox = {0, 0, 612, 792};
  bool fixedRule = false;
  bool firstPaintSeen = false;
  std::map<ObjPtr, std::map<std::string, FontMetrics>> fontCache;  // resources -> font name -> metrics
  // Decoded Form bytes this pass may still read; running out counts like the
  // token budget. Forms are decoded at every Do, so tokens alone do not bound
  // the work of a page that draws a large Form many times.
  std::int64_t decodeBudget = 0;
};

struct GraphicsState {
  Matrix ctm = kIdentity;
  Box clip = {0, 0, 612, 792};
  std::array<double, 3> fillRgb = {0, 0, 0};
  bool fillKnown = true;
  bool fillPattern = false;
  double fillAlpha = 1;
  double strokeAlpha = 1;
  double lineWidth = 1;
  double fontAscent = 0.9;
  double fontDescent = -0.25;
  bool fontTwoByte = false;
  double fontSize = 0;
  double charSpacing = 0;
  double horizontalScale = 1;
  double rise = 0;
  double leading = 0;
  std::int32_t renderMode = 0;
};

// m1 x m2: m1 applied first, then m2.
Matrix ConcatMatrix(const Matrix& m1, const Matrix& m2);

// Interprets content with resources (may be empty) from the initial state;
// depth is 0 for a page and grows by one per Form.
void RunContentStream(InkState& st, const std::vector<std::uint8_t>& content, const ObjPtr& resources,
                      const GraphicsState& initial, int depth);

// Applies the ink rules to one paint (device box) and keeps the lowest ink.
void RecordPaint(InkState& st, const GraphicsState& gs, bool solid, const double* color, bool text, double opacity,
                 const Box& box);

// The resolved entry of a dictionary (may be empty); a Null object when absent.
ObjPtr LookupResource(Document& doc, const ObjPtr& dict, const std::string& key);

// The k-th operand from the top (1 = last pushed); 0 when missing or not a Number.
double OperandNumber(const std::vector<ObjPtr>& operands, std::size_t k);

}  // namespace pdfink
