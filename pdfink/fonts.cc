/*
 * Works out a font's vertical extent and records the boxes of shown strings. GetFontMetrics
 * resolves a font from a resources dictionary and caches the result in st.fontCache, keyed first
 * by that dictionary and then by name. Type3 fonts take their extent from FontBBox mapped through
 * FontMatrix; other fonts take it from their FontDescriptor, and Type0 fonts use their first
 * descendant's descriptor. PaintText reads the ascent and descent stored in the graphics state and
 * moves the text matrix on.
 */
#include "pdfink/fonts.h"

#include <algorithm>

namespace pdfink {
namespace {

bool IsNamed(const ObjPtr& obj, const char* name) { return obj->type == ObjType::Name && obj->text == name; }

FontMetrics Type3Metrics(Document& doc, const ObjPtr& font) {
  FontMetrics fm;
  ObjPtr bbox = LookupResource(doc, font, "FontBBox");
  if (bbox->type != ObjType::Array || bbox->items.size() < 4) return fm;
  const double y0 = GetNumber(doc, bbox->items[1], 0);
  const double y1 = GetNumber(doc, bbox->items[3], 0);
  // Without a FontMatrix the box is scaled by 1/1000: a FontBBox y range of -200..800 gives
  // descent -0.2 and ascent 0.8. The min/max below keep the order right when the matrix flips y.
  double d = 0.001, f = 0;
  ObjPtr matrix = LookupResource(doc, font, "FontMatrix");
  if (matrix->type == ObjType::Array && matrix->items.size() >= 6) {
    d = GetNumber(doc, matrix->items[3], 0);
    f = GetNumber(doc, matrix->items[5], 0);
  }
  fm.ascent = std::max(y0 * d + f, y1 * d + f);
  fm.descent = std::min(y0 * d + f, y1 * d + f);
  return fm;
}

void DescriptorMetrics(Document& doc, const ObjPtr& font, FontMetrics& fm) {
  ObjPtr descriptor = LookupResource(doc, font, "FontDescriptor");
  if (!descriptor->IsDictLike()) return;
  double ascent = GetNumber(doc, DictGet(*descriptor, "Ascent"), 0);
  double descent = GetNumber(doc, DictGet(*descriptor, "Descent"), 0);
  // A positive Descent is taken as a magnitude and made negative.
  if (descent > 0) descent = -descent;
  ObjPtr bbox = LookupResource(doc, descriptor, "FontBBox");
  if (bbox->type == ObjType::Array && bbox->items.size() >= 4) {
    if (ascent == 0) ascent = GetNumber(doc, bbox->items[3], 0);
    if (descent == 0) {
      const double low = GetNumber(doc, bbox->items[1], 0);
      if (low < 0) descent = low;
    }
  }
  // Fonts that claim tiny extents still paint about this much.
  fm.ascent = ascent > 0 ? std::max(ascent / 1000, 0.75) : 0.9;
  // Example: Ascent 700 and Descent -150 give 0.75 and -0.2. When neither is found, the defaults
  // 0.9 and -0.25 apply.
  fm.descent = descent < 0 ? std::min(descent / 1000, -0.2) : -0.25;
}

}  // namespace

FontMetrics GetFontMetrics(InkState& st, const ObjPtr& resources, const std::string& name) {
  if (!resources) return FontMetrics();
  // operator[] creates the inner map on first use. The same name under a different resources
  // dictionary is looked up again.
  auto& perResources = st.fontCache[resources];
  if (auto it = perResources.find(name); it != perResources.end()) return it->second;

  Document& doc = st.document;
  FontMetrics fm;
  ObjPtr font = LookupResource(doc, LookupResource(doc, resources, "Font"), name);
  if (font->IsDictLike()) {
    ObjPtr subtype = LookupResource(doc, font, "Subtype");
    if (IsNamed(subtype, "Type3")) {
      fm = Type3Metrics(doc, font);
    } else {
      ObjPtr measured = font;
      if (IsNamed(subtype, "Type0")) {
        fm.twoByte = true;
        ObjPtr descendants = LookupResource(doc, font, "DescendantFonts");
        if (descendants->type == ObjType::Array && !descendants->items.empty())
          measured = Resolve(doc, descendants->items[0]);
      }
      DescriptorMetrics(doc, measured, fm);
    }
  }
  // Fonts that are not found are cached with their default metrics too, so they are not resolved
  // again.
  perResources.emplace(name, fm);
  return fm;
}

void PaintText(InkState& st, const GraphicsState& gs, Matrix& textMatrix, unsigned glyphs, double width) {
  // With a zero font size, nothing is recorded and the text matrix is not advanced.
  if (gs.fontSize == 0) return;
  const double advance = width * gs.horizontalScale;
  // Render modes 3 and 7 paint nothing visible. An empty string records nothing, but both cases
  // still advance the text matrix.
  if (gs.renderMode != 3 && gs.renderMode != 7 && glyphs > 0) {
    const double y0 = gs.fontDescent * gs.fontSize + gs.rise;
    const double y1 = gs.fontAscent * gs.fontSize + gs.rise;
    const Matrix m = ConcatMatrix(textMatrix, gs.ctm);
    Box box = {1e300, 1e300, -1e300, -1e300};
    // The box is the bounding box of the four corners of [0, advance] x [y0, y1] after the text
    // matrix and CTM are applied.
    for (double x : {0.0, advance})
      for (double y : {y0, y1}) {
        const double dx = m[0] * x + m[2] * y + m[4];
        const double dy = m[1] * x + m[3] * y + m[5];
        box[0] = std::min(box[0], dx);
        box[1] = std::min(box[1], dy);
        box[2] = std::max(box[2], dx);
        box[3] = std::max(box[3], dy);
      }
    RecordPaint(st, gs, false, nullptr, true, gs.fillAlpha, box);
  }
  // Moves the origin along the text matrix's x axis by the scaled advance.
  textMatrix[4] += advance * textMatrix[0];
  textMatrix[5] += advance * textMatrix[1];
}

}  // namespace pdfink
