// Runs content streams through the interpreter on an empty document, with
// resources written as PDF text (direct objects only).
#pragma once

#include <string>
#include <vector>

#include "pdfink/document.h"
#include "pdfink/interpreter.h"
#include "pdfink/parser.h"

namespace pdfink_test {

inline pdfink::ObjPtr ParseText(const std::string& text) {
  std::size_t pos = 0;
  return pdfink::ParseValue(
      pdfink::ByteView{reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, pos, 0);
}

struct RunOutcome {
  bool hasInk = false;
  double minY = 1e300;
  double minYText = 1e300;
  double minYGeom = 1e300;
  int paintOps = 0;
  int fixedSkipped = 0;
  bool budgetExhausted = false;
};

// A page box of ±10000 points unless given, so that boxes are seen unclipped.
inline RunOutcome RunContent(const std::string& content, const std::string& resources = "",
                             const pdfink::InkOptions& options = pdfink::InkOptions(),
                             pdfink::Box pageBox = {-10000, -10000, 10000, 10000}, bool fixedRule = false) {
  pdfink::Document doc;
  pdfink::InkState st(doc, options);
  st.pageBox = st.canvasBox = pageBox;
  st.fixedRule = fixedRule;
  st.decodeBudget = 1 << 30;
  pdfink::GraphicsState gs;
  gs.clip = pageBox;
  const std::vector<std::uint8_t> bytes(content.begin(), content.end());
  pdfink::RunContentStream(st, bytes, resources.empty() ? pdfink::ObjPtr() : ParseText(resources), gs, 0);
  return RunOutcome{st.hasInk, st.minY, st.minYText, st.minYGeom, st.paintOps, st.fixedSkipped, st.budgetExhausted};
}

}  // namespace pdfink_test
