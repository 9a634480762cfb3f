// libFuzzer target: the DEFLATE decoder on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pdfink/inflate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> out;
  pdfink::Inflate(data, size, out);
  return 0;
}
