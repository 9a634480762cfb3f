// libFuzzer target: the whole ink pass (reader, decoder, interpreter) on an
// arbitrary file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "pdfink/ink_pass.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/vtrx_ink_fuzz_" + std::to_string(getpid()) + ".pdf";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  pdfink::InkResult result;
  pdfink::RunInkPass(path, pdfink::InkOptions(), result);
  return 0;
}
