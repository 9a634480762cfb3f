/*
 * Interprets PDF content streams just far enough to find where visible paint lands.
 * RunContentStream tokenises the stream and keeps a bounded operand list and graphics-state stack.
 * It turns each painting operator (paths, text, images, shadings, Forms) into a device-space
 * bounding box passed to RecordPaint. RecordPaint clips that box and drops paint that is
 * invisible, is the canvas, matches the background colour or lies in a fixed rectangle; the rest
 * updates the InkState's ink flag and lowest y. Forms recurse through PaintXObject with a copied
 * graphics state and share the InkState's token and decode budgets, so exhaustion at any depth
 * stops every level.
 */
#include "pdfink/interpreter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

#include "pdfink/fonts.h"
#include "pdfink/parser.h"
#include "pdfink/trace.h"

namespace pdfink {
namespace {

// No operator here reads more than six operands, so keeping the newest 64 loses nothing an
// operator uses while bounding memory for runs of stray operands.
constexpr std::size_t kMaxOperands = 64;
// Deeper q nesting drops the oldest saved states, and a Q past them finds the stack empty.
constexpr std::size_t kMaxSavedStates = 256;
// Forms nested deeper than this are not drawn (a Form that draws itself stops here).
constexpr int kMaxFormDepth = 17;

// An inverted box: the first Join sets every side, and IsEmpty reports it empty until then.
constexpr Box kEmptyBox = {1e300, 1e300, -1e300, -1e300};

struct Point {
  double x;
  double y;
};

// Row-vector convention: [a b c d e f] maps (x, y) to (a x + c y + e, b x + d y + f).
Point Transform(const Matrix& m, double x, double y) { return {m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]}; }

// NaN coordinates never join a box.
void Join(Box& box, Point p) {
  if (p.x < box[0]) box[0] = p.x;
  if (p.y < box[1]) box[1] = p.y;
  if (p.x > box[2]) box[2] = p.x;
  if (p.y > box[3]) box[3] = p.y;
}

// Negated so boxes with NaN sides also count as empty.
bool IsEmpty(const Box& b) { return !(b[0] <= b[2] && b[1] <= b[3]); }

// Disjoint inputs give an inverted box, which IsEmpty then catches.
Box Intersect(const Box& a, const Box& b) {
  return {std::max(a[0], b[0]), std::max(a[1], b[1]), std::min(a[2], b[2]), std::min(a[3], b[3])};
}

// An image fills the unit square of the current user space; this is the device bounding box of its
// four mapped corners.
Box UnitSquare(const Matrix& ctm) {
  Box box = kEmptyBox;
  Join(box, Transform(ctm, 0, 0));
  Join(box, Transform(ctm, 1, 0));
  Join(box, Transform(ctm, 0, 1));
  Join(box, Transform(ctm, 1, 1));
  return box;
}

bool IsName(const ObjPtr& obj) { return obj && obj->type == ObjType::Name; }

// Operators are one to three bytes; packing them into one integer lets the
// dispatch be a switch instead of a chain of string comparisons.
constexpr std::uint32_t PackOperator(const char* s, std::size_t len) {
  // Code 0 matches no case, since every Op() label carries a non-zero length byte; longer words
  // fall to the default branch.
  if (len == 0 || len > 3) return 0;
  // Length in the top byte, then up to three characters in the next bytes; e.g. "cm" packs to
  // 2<<24 | 'c'<<16 | 'm'<<8.
  std::uint32_t code = static_cast<std::uint32_t>(len) << 24;
  for (std::size_t i = 0; i < len; ++i)
    code |= static_cast<std::uint32_t>(static_cast<unsigned char>(s[i])) << (16 - 8 * i);
  return code;
}

template <std::size_t N>
constexpr std::uint32_t Op(const char (&s)[N]) {
  // N counts the literal's terminating NUL, hence N - 1.
  return PackOperator(s, N - 1);
}

std::uint32_t OperatorCode(const std::string& word) { return PackOperator(word.data(), word.size()); }

// Covers box within a tolerance of one point on every side.
bool Covers(double ix0, double iy0, double ix1, double iy1, const Box& box) {
  // Example: a clipped paint spanning (0.5, 0) to (612, 791.5) covers a page box of (0, 0) to
  // (612, 792).
  return ix0 <= box[0] + 1 && iy0 <= box[1] + 1 && ix1 >= box[2] - 1 && iy1 >= box[3] - 1;
}

void SetFillColor(GraphicsState& gs, const std::vector<ObjPtr>& operands, std::size_t n) {
  // A pattern fill has no single colour, so it can never be compared with the background.
  if (gs.fillPattern) {
    gs.fillKnown = false;
    return;
  }
  gs.fillKnown = true;
  if (n == 1) {
    const double g = OperandNumber(operands, 1);
    gs.fillRgb = {g, g, g};
  } else if (n == 3) {
    // Operand 1 is the last one, so this reads r, g and b in stream order.
    gs.fillRgb = {OperandNumber(operands, 3), OperandNumber(operands, 2), OperandNumber(operands, 1)};
  } else if (n == 4) {
    const double c = OperandNumber(operands, 4), m = OperandNumber(operands, 3), y = OperandNumber(operands, 2),
                 k = OperandNumber(operands, 1);
    // A plain CMYK-to-RGB mapping: 0 0 0 0 gives white and k = 1 gives black.
    gs.fillRgb = {(1 - c) * (1 - k), (1 - m) * (1 - k), (1 - y) * (1 - k)};
  }
}

void PaintPath(Box& path, GraphicsState& gs, InkState& st, bool& clipPending, bool fill, bool stroke) {
  if (fill || stroke) {
    Box box = path;
    if (stroke && !IsEmpty(box)) {
      const Matrix& m = gs.ctm;
      // Half the line width scaled by the square root of the CTM determinant, plus half a point;
      // e.g. width 2 under an identity CTM widens each side by 1.5.
      const double widen = gs.lineWidth * std::sqrt(std::fabs(m[0] * m[3] - m[1] * m[2])) * 0.5 + 0.5;
      box = {box[0] - widen, box[1] - widen, box[2] + widen, box[3] + widen};
    }
    // A filled path whose stroke is fully transparent is judged by its fill instead, in the
    // widened box.
    if (stroke && (!fill || gs.strokeAlpha > 0.001)) {
      // A visible stroke is ink whatever the fill: strokes are never compared
      // with the background, also when the path is filled as well.
      RecordPaint(st, gs, false, gs.fillRgb.data(), false, gs.strokeAlpha, box);
    } else {
      // Only a known, non-pattern fill is solid, and only solid paint can be discarded as
      // background colour in RecordPaint.
      RecordPaint(st, gs, gs.fillKnown && !gs.fillPattern, gs.fillRgb.data(), false, gs.fillAlpha, box);
    }
  }
  // W and W* take effect at the next painting operator, n included; the clip becomes the path's
  // bounding box, not the exact path.
  if (clipPending) {
    if (!IsEmpty(path)) gs.clip = Intersect(gs.clip, path);
    clipPending = false;
  }
  // Every painting operator ends the path, whether it painted or not.
  path = kEmptyBox;
}

// Skips an inline image after BI and leaves pos after its EI (or at the end).
void SkipInlineImage(const std::vector<std::uint8_t>& content, std::size_t& pos) {
  const std::size_t size = content.size();
  auto find = [&](const char* what, std::size_t from) -> std::size_t {
    if (from >= size) return size;
    const std::uint8_t* begin = content.data() + from;
    const std::uint8_t* end = content.data() + size;
    const std::uint8_t* at = std::search(begin, end, what, what + 2);
    return at == end ? size : static_cast<std::size_t>(at - content.data());
  };
  auto isSpace = [](std::uint8_t c) { return c == 9 || c == 10 || c == 13 || c == 32; };
  // Without ID the rest of the stream is skipped, which ends interpretation.
  const std::size_t id = find("ID", pos);
  if (id >= size) {
    pos = size;
    return;
  }
  // Starts after ID and the byte that follows it; ei is then at least id + 2, so content[ei - 1]
  // below stays in range.
  std::size_t from = id + 3 <= size ? id + 3 : id + 2;
  for (;;) {
    const std::size_t ei = find("EI", from);
    if (ei >= size) {
      pos = size;
      return;
    }
    // EI only counts with whitespace before it and whitespace or the stream end after it, since
    // image bytes may contain those letters; otherwise the search resumes one byte further on.
    const bool before = isSpace(content[ei - 1]);
    const bool after = ei + 2 == size || isSpace(content[ei + 2]);
    if (before && after) {
      pos = ei + 2;
      return;
    }
    from = ei + 1;
  }
}

void PaintXObject(InkState& st, const GraphicsState& gs, const ObjPtr& resources, const std::string& name,
                  int depth) {
  Document& doc = st.document;
  ObjPtr xobject = LookupResource(doc, LookupResource(doc, resources, "XObject"), name);
  ObjPtr subtype = LookupResource(doc, xobject, "Subtype");
  if (!IsName(subtype)) return;
  // An image is never solid, so it is ink unless clipped away, transparent, taken as the canvas or
  // inside a fixed rectangle.
  if (subtype->text == "Image") {
    RecordPaint(st, gs, false, nullptr, false, gs.fillAlpha, UnitSquare(gs.ctm));
    return;
  }
  // Other subtypes paint nothing.
  if (subtype->text != "Form" || depth >= kMaxFormDepth) return;

  GraphicsState form = gs;
  ObjPtr matrix = LookupResource(doc, xobject, "Matrix");
  if (matrix->type == ObjType::Array && matrix->items.size() >= 6) {
    Matrix m = kIdentity;
    for (int i = 0; i < 6; ++i) m[i] = GetNumber(doc, matrix->items[i], kIdentity[i]);
    // The Form matrix applies before the current CTM.
    form.ctm = ConcatMatrix(m, form.ctm);
  }
  ObjPtr bbox = LookupResource(doc, xobject, "BBox");
  if (bbox->type == ObjType::Array && bbox->items.size() >= 4) {
    double v[4];
    for (int i = 0; i < 4; ++i) v[i] = GetNumber(doc, bbox->items[i], 0);
    Box box = kEmptyBox;
    Join(box, Transform(form.ctm, v[0], v[1]));
    Join(box, Transform(form.ctm, v[2], v[1]));
    Join(box, Transform(form.ctm, v[0], v[3]));
    Join(box, Transform(form.ctm, v[2], v[3]));
    // The BBox, mapped into device space, narrows the clip; a Form clipped away entirely costs no
    // decoding.
    form.clip = Intersect(form.clip, box);
    if (IsEmpty(form.clip)) return;
  }
  ObjPtr formResources = LookupResource(doc, xobject, "Resources");
  // A Form without its own Resources uses those of the stream that draws it.
  if (!formResources->IsDictLike()) formResources = resources;

  // Decoding is paid for by the bytes read and written, whether or not it
  // succeeds: a Form whose data fails near its end, or that decodes to nothing
  // from a long stream, would otherwise cost its whole length at every Do.
  auto exhaust = [&] {
    st.budget = 0;
    st.budgetExhausted = true;
  };
  // With no decoding allowance left, the page ends as exhausted, which MeasureInkPages records as
  // unreadable, full-height ink.
  if (st.decodeBudget <= 0) return exhaust();
  std::vector<std::uint8_t> data;
  bool overBudget = false;
  std::size_t work = 0;
  const bool decoded =
      StreamData(doc, xobject, data, static_cast<std::size_t>(st.decodeBudget), &overBudget, &work);
  st.decodeBudget -= static_cast<std::int64_t>(work);
  if (!decoded) {
    // A Form that fails for any other reason counts as paint over its whole clip, since its
    // content is unknown.
    if (overBudget || st.decodeBudget <= 0) return exhaust();
    RecordPaint(st, form, false, nullptr, false, form.fillAlpha, form.clip);
    return;
  }
  // st is shared, so the Form's tokens and decoding draw on the same budgets as the page.
  RunContentStream(st, data, formResources, form, depth + 1);
}

}  // namespace

Matrix ConcatMatrix(const Matrix& m1, const Matrix& m2) {
  // The product m1 × m2 in the row-vector convention, where m1 applies first; for cm this puts the
  // operand matrix before the current CTM.
  return {m1[0] * m2[0] + m1[1] * m2[2],          m1[0] * m2[1] + m1[1] * m2[3],
          m1[2] * m2[0] + m1[3] * m2[2],          m1[2] * m2[1] + m1[3] * m2[3],
          m1[4] * m2[0] + m1[5] * m2[2] + m2[4], m1[4] * m2[1] + m1[5] * m2[3] + m2[5]};
}

double OperandNumber(const std::vector<ObjPtr>& operands, std::size_t k) {
  // k counts from the end, so 1 is the operand just before the operator; missing or non-numeric
  // operands read as 0.
  if (k == 0 || operands.size() < k) return 0;
  const ObjPtr& obj = operands[operands.size() - k];
  return obj && obj->type == ObjType::Number ? obj->number : 0;
}

ObjPtr LookupResource(Document& doc, const ObjPtr& dict, const std::string& key) {
  // References are resolved, and a null or non-dictionary dict gives the MakeObj object; callers
  // below read the result's type directly.
  if (!dict || !dict->IsDictLike()) return MakeObj();
  return Resolve(doc, DictGet(*dict, key));
}

void RecordPaint(InkState& st, const GraphicsState& gs, bool solid, const double* color, bool text, double opacity,
                 const Box& box) {
  // Negated so boxes with NaN sides are dropped too.
  if (!(box[0] <= box[2] && box[1] <= box[3])) return;
  const Box clipped = Intersect(box, gs.clip);
  if (IsEmpty(clipped)) return;
  // Negated so a NaN opacity also counts as invisible.
  if (!(opacity > 0.001)) return;
  const double ix0 = clipped[0], iy0 = clipped[1], ix1 = clipped[2], iy1 = clipped[3];
  const InkOptions& o = st.options;
  const Box& page = st.pageBox;
  const bool coversPage = Covers(ix0, iy0, ix1, iy1, page);

  // Any paint that survives clipping and opacity sets firstPaintSeen, so only the very first such
  // paint can be taken as the canvas.
  const bool wasSeen = st.firstPaintSeen;
  st.firstPaintSeen = true;
  // canvasBox may sit below the page top on the first page, so a background that starts under that
  // offset still matches.
  if (!wasSeen && o.canvasPainted && (coversPage || Covers(ix0, iy0, ix1, iy1, st.canvasBox))) {
    InkTrace("[ink] canvas skipped (first page-covering paint)\n");
    return;
  }

  if (solid && color != nullptr) {
    InkTrace("[ink] fill rgb %.3f %.3f %.3f y %.1f-%.1f%s\n", color[0], color[1], color[2], iy0, iy1,
             coversPage ? " (covers page)" : "");
    // The background is the canvas colour when the document painted one, and white otherwise; a
    // solid fill within 0.01 of it on every channel is invisible.
    const double br = o.canvasPainted ? o.canvasR : 1.0;
    const double bg = o.canvasPainted ? o.canvasG : 1.0;
    const double bb = o.canvasPainted ? o.canvasB : 1.0;
    if (std::fabs(color[0] - br) < 0.01 && std::fabs(color[1] - bg) < 0.01 && std::fabs(color[2] - bb) < 0.01)
      return;
  }

  if (st.fixedRule) {
    const double px0 = ix0 - page[0], px1 = ix1 - page[0];
    // Converted to the top-left coordinates FixedRect uses; e.g. with a page top of 792, paint
    // from y 700 to 750 spans 42 to 92 from the top.
    const double top = page[3] - iy1, bottom = page[3] - iy0;
    // Text widths are estimated from an average glyph width, so text may overrun a rectangle's
    // right edge by a quarter of its width plus 2; e.g. text 80 wide gets 22 points of slack.
    const double slack = text ? (px1 - px0) * 0.25 + 2 : 0;
    for (const FixedRect& r : o.fixedRects) {
      // The paint must lie wholly inside one rectangle; partial overlap still counts as ink.
      if (r.x0 <= px0 && px1 <= r.x1 + slack && r.y0 <= top && bottom <= r.y1) {
        ++st.fixedSkipped;
        InkTrace("[ink] fixed-box paint skipped y %.1f-%.1f x %.1f-%.1f (rect %.1f,%.1f-%.1f,%.1f from top)\n", iy0,
                 iy1, ix0, ix1, r.x0, r.y0, r.x1, r.y1);
        return;
      }
    }
  }

  ++st.paintOps;
  st.hasInk = true;
  // minY is the lowest bottom edge in PDF coordinates, where y grows upwards.
  st.minY = std::min(st.minY, iy0);
  if (text)
    st.minYText = std::min(st.minYText, iy0);
  else
    st.minYGeom = std::min(st.minYGeom, iy0);
  InkTrace("[ink] paint y %.1f-%.1f x %.1f-%.1f %s%s\n", iy0, iy1, ix0, ix1, solid ? "solid " : "",
           coversPage ? "(covers page)" : "");
}

void RunContentStream(InkState& st, const std::vector<std::uint8_t>& content, const ObjPtr& resources,
                      const GraphicsState& initial, int depth) {
  const ByteView view{content.data(), content.size()};
  std::size_t pos = 0;
  // A local copy, so a Form's q, Q and state changes never reach the stream that drew it.
  GraphicsState gs = initial;
  // A deque, as dropping the oldest of 256 saved states must not move the rest
  // (content of nothing but "q" would otherwise copy 50 KB per token).
  std::deque<GraphicsState> saved;
  std::vector<ObjPtr> ops;
  ops.reserve(2 * kMaxOperands);
  Box path = kEmptyBox;
  bool clipPending = false;
  // Text matrix and text line matrix; BT resets both, and each Form starts from identity.
  Matrix tm = kIdentity;
  Matrix tlm = kIdentity;
  // Starting in DeviceRGB lets sc before any cs take device colour operands.
  std::string colorSpace = "DeviceRGB";

  auto need = [&](std::size_t n) { return ops.size() >= n; };
  auto op = [&](std::size_t k) { return OperandNumber(ops, k); };
  auto joinPoint = [&](double x, double y) { Join(path, Transform(gs.ctm, x, y)); };
  auto lastName = [&]() -> const ObjPtr* { return !ops.empty() && IsName(ops.back()) ? &ops.back() : nullptr; };
  auto moveLine = [&](double tx, double ty) {
    tlm = ConcatMatrix({1, 0, 0, 1, tx, ty}, tlm);
    tm = tlm;
  };
  auto showString = [&](const Obj& s) {
    const std::size_t bytes = s.text.size();
    // Two-byte fonts count pairs of bytes, rounding up; e.g. 5 bytes count 3 glyphs.
    const std::size_t glyphs = gs.fontTwoByte ? (bytes + 1) / 2 : bytes;
    const double width = (kAverageGlyphWidth * gs.fontSize + gs.charSpacing) * static_cast<double>(glyphs);
    // The glyph count is clamped to fit PaintText's unsigned parameter.
    PaintText(st, gs, tm, static_cast<unsigned>(std::min<std::size_t>(glyphs, 0xFFFFFFFFu)), width);
  };

  while (pos < view.size) {
    // Every parsed token, operand or operator, costs one unit of the budget shared across Forms;
    // reaching zero marks the pass exhausted.
    if (--st.budget <= 0) {
      st.budgetExhausted = true;
      return;
    }
    ObjPtr obj = ParseObject(view, pos, 0);
    // A parse failure is treated as the end of the stream.
    if (!obj) break;
    if (obj->type != ObjType::Keyword) {
      ops.push_back(std::move(obj));
      // The oldest operands beyond 64 are dropped in batches; an operator
      // below still sees exactly the newest 64.
      if (ops.size() >= 2 * kMaxOperands) ops.erase(ops.begin(), ops.end() - kMaxOperands);
      continue;
    }
    // Trimming to 64 before dispatch keeps what an operator sees independent of batch timing.
    if (ops.size() > kMaxOperands) ops.erase(ops.begin(), ops.end() - kMaxOperands);
    switch (OperatorCode(obj->text)) {
      case Op("q"):
        saved.push_back(gs);
        if (saved.size() > kMaxSavedStates) saved.pop_front();
        break;
      case Op("Q"):
        // An unmatched Q is ignored.
        if (!saved.empty()) {
          gs = saved.back();
          saved.pop_back();
        }
        break;
      case Op("cm"):
        if (need(6)) gs.ctm = ConcatMatrix({op(6), op(5), op(4), op(3), op(2), op(1)}, gs.ctm);
        break;
      case Op("w"):
        gs.lineWidth = op(1);
        break;
      case Op("m"):
      case Op("l"):
        // Only the path's bounding box is kept, so m and l just add their point.
        if (need(2)) joinPoint(op(2), op(1));
        break;
      case Op("c"):
        if (need(6)) {
          // Control points are joined as well; a Bezier curve lies inside the box of its control
          // points, so the box may be larger than the curve.
          joinPoint(op(6), op(5));
          joinPoint(op(4), op(3));
          joinPoint(op(2), op(1));
        }
        break;
      case Op("v"):
      case Op("y"):
        if (need(4)) {
          joinPoint(op(4), op(3));
          joinPoint(op(2), op(1));
        }
        break;
      case Op("re"):
        if (need(4)) {
          const double x = op(4), y = op(3), w = op(2), h = op(1);
          joinPoint(x, y);
          joinPoint(x + w, y);
          joinPoint(x, y + h);
          joinPoint(x + w, y + h);
        }
        break;
      case Op("h"):
        // Closing a path adds no point beyond those already joined.
        break;
      case Op("n"):
        PaintPath(path, gs, st, clipPending, false, false);
        break;
      case Op("f"):
      case Op("F"):
      case Op("f*"):
        PaintPath(path, gs, st, clipPending, true, false);
        break;
      case Op("S"):
      case Op("s"):
        PaintPath(path, gs, st, clipPending, false, true);
        break;
      case Op("B"):
      case Op("B*"):
      case Op("b"):
      case Op("b*"):
        PaintPath(path, gs, st, clipPending, true, true);
        break;
      case Op("W"):
      case Op("W*"):
        clipPending = true;
        break;
      case Op("g"):
        SetFillColor(gs, ops, 1);
        break;
      case Op("rg"):
        SetFillColor(gs, ops, 3);
        break;
      case Op("k"):
        SetFillColor(gs, ops, 4);
        break;
      case Op("cs"): {
        const ObjPtr* name = lastName();
        // Only the Pattern space is detected here; the name is kept so sc and scn can tell device
        // spaces from others.
        gs.fillPattern = name != nullptr && (*name)->text == "Pattern";
        colorSpace = name != nullptr ? (*name)->text : std::string();
        if (gs.fillPattern) gs.fillKnown = false;
        break;
      }
      case Op("sc"):
      case Op("scn"): {
        std::size_t n = 0;
        while (n < ops.size() && ops[ops.size() - 1 - n]->type == ObjType::Number) ++n;
        // A trailing name selects a pattern, whose colour is unknown.
        if (lastName() != nullptr) {
          gs.fillKnown = false;
        } else if (colorSpace == "DeviceGray" || colorSpace == "DeviceRGB" || colorSpace == "DeviceCMYK" ||
                   colorSpace.empty() || n == 1 || n == 3 || n == 4) {
          SetFillColor(gs, ops, n);
        } else {
          gs.fillKnown = false;
        }
        break;
      }
      case Op("gs"):
        if (const ObjPtr* name = lastName()) {
          Document& doc = st.document;
          ObjPtr ext = LookupResource(doc, LookupResource(doc, resources, "ExtGState"), (*name)->text);
          if (ext->IsDictLike()) {
            ObjPtr ca = LookupResource(doc, ext, "ca");
            // Only fill alpha, stroke alpha and line width are read; other ExtGState entries leave
            // the measurement unchanged.
            if (ca->type == ObjType::Number) gs.fillAlpha = ca->number;
            ObjPtr CA = LookupResource(doc, ext, "CA");
            if (CA->type == ObjType::Number) gs.strokeAlpha = CA->number;
            ObjPtr lw = LookupResource(doc, ext, "LW");
            if (lw->type == ObjType::Number) gs.lineWidth = lw->number;
          }
        }
        break;
      case Op("BT"):
        tm = tlm = kIdentity;
        break;
      case Op("ET"):
        break;
      case Op("Tf"):
        // The font name is the operand just before the size.
        if (ops.size() >= 2 && IsName(ops[ops.size() - 2])) {
          const FontMetrics fm = GetFontMetrics(st, resources, ops[ops.size() - 2]->text);
          gs.fontAscent = fm.ascent;
          gs.fontDescent = fm.descent;
          gs.fontTwoByte = fm.twoByte;
        }
        gs.fontSize = op(1);
        break;
      case Op("Td"):
        moveLine(op(2), op(1));
        break;
      case Op("TD"):
        // TD also sets the leading to minus its ty, which T*, ' and " later move down by.
        gs.leading = -op(1);
        moveLine(op(2), op(1));
        break;
      case Op("Tm"):
        if (need(6)) tm = tlm = {op(6), op(5), op(4), op(3), op(2), op(1)};
        break;
      case Op("T*"):
        // T* moves by (0, -leading) in text space.
        moveLine(0, -gs.leading);
        break;
      case Op("TL"):
        gs.leading = op(1);
        break;
      case Op("Tc"):
        gs.charSpacing = op(1);
        break;
      case Op("Tz"):
        gs.horizontalScale = op(1) / 100;
        break;
      case Op("Ts"):
        gs.rise = op(1);
        break;
      case Op("Tr"): {
        const double v = op(1);
        gs.renderMode = v >= 0 && v <= 7 ? static_cast<std::int32_t>(v) : 0;
        break;
      }
      // For " the string is still the last operand, after the two spacing values, so both
      // operators reuse the Tj path.
      case Op("'"):
      case Op("\""):
        moveLine(0, -gs.leading);
        [[fallthrough]];
      case Op("Tj"):
        if (!ops.empty() && ops.back()->type == ObjType::String) showString(*ops.back());
        break;
      case Op("TJ"):
        if (!ops.empty() && ops.back()->type == ObjType::Array) {
          std::size_t glyphs = 0;
          double adjustment = 0;
          for (const ObjPtr& item : ops.back()->items) {
            if (item->type == ObjType::String) {
              glyphs += gs.fontTwoByte ? (item->text.size() + 1) / 2 : item->text.size();
            } else if (item->type == ObjType::Number) {
              // TJ numbers are thousandths of a text space unit, and positive values move left;
              // e.g. 250 at size 12 shortens the width by 3.
              adjustment -= item->number / 1000 * gs.fontSize;
            }
          }
          const double width =
              (kAverageGlyphWidth * gs.fontSize + gs.charSpacing) * static_cast<double>(glyphs) + adjustment;
          PaintText(st, gs, tm, static_cast<unsigned>(std::min<std::size_t>(glyphs, 0xFFFFFFFFu)), width);
        }
        break;
      case Op("Do"):
        if (const ObjPtr* name = lastName()) PaintXObject(st, gs, resources, (*name)->text, depth);
        break;
      case Op("sh"):
        // A shading fills the whole current clip.
        RecordPaint(st, gs, false, nullptr, false, gs.fillAlpha, gs.clip);
        break;
      case Op("BI"):
        // Inline image data is skipped byte by byte, not tokenised, so it costs no tokens and its
        // bytes are never read as operators.
        SkipInlineImage(content, pos);
        // Recorded after the skip; like an image XObject, it covers the unit square under the CTM.
        RecordPaint(st, gs, false, nullptr, false, gs.fillAlpha, UnitSquare(gs.ctm));
        break;
      default:
        break;
    }
    // Operands never carry over from one operator to the next.
    ops.clear();
    // Exhaustion set inside a nested Form ends this level and every level above it.
    if (st.budgetExhausted) return;
  }
}

}  // namespace pdfink
