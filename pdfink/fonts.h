// Text boxes without glyph widths: a shown string's box comes from the font's
// vertical metrics and a fixed average glyph width of 0.55 em.
#pragma once

#include <string>

#include "pdfink/interpreter.h"

namespace pdfink {

inline constexpr double kAverageGlyphWidth = 0.55;

// Metrics of the font resource name in resources, cached per resources
// dictionary and name for the page pass; defaults when it cannot be found.
FontMetrics GetFontMetrics(InkState& st, const ObjPtr& resources, const std::string& name);

// Records the box of a shown string (glyphs, width in unscaled text-space
// units) and advances the text matrix past it.
void PaintText(InkState& st, const GraphicsState& gs, Matrix& textMatrix, unsigned glyphs, double width);

}  // namespace pdfink
