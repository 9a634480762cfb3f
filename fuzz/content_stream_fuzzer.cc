// libFuzzer target: the content-stream interpreter on arbitrary page content,
// with a fixed rectangle and a painted canvas so that every rule runs.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pdfink/document.h"
#include "pdfink/interpreter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pdfink::Document doc;
  pdfink::InkOptions options;
  options.canvasPainted = true;
  options.fixedRects.push_back({0, 0, 612, 60});
  pdfink::InkState state(doc, options);
  state.fixedRule = true;
  state.decodeBudget = 1 << 20;
  pdfink::GraphicsState initial;
  initial.clip = state.pageBox;
  pdfink::RunContentStream(state, std::vector<std::uint8_t>(data, data + size), pdfink::ObjPtr(), initial, 0);
  return 0;
}
