#include "common/temp_path.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sys/stat.h>

std::string MakeUuid() {
  std::random_device rd("default");
  unsigned char b[16];
  for (int i = 0; i < 8; ++i) {
    const uint32_t v = rd();
    b[2 * i] = static_cast<unsigned char>(v & 0xFF);
    b[2 * i + 1] = static_cast<unsigned char>((v >> 8) & 0xFF);
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

std::string MakeUniqueTempPath(const std::string& prefix) {
  const char* env = std::getenv("TMPDIR");
  std::string base = env && *env ? env : "/tmp";
  if (!base.empty() && base.back() == '/') base.pop_back();
  const std::string path = base + "/" + prefix + MakeUuid();
  std::error_code ec;
  std::filesystem::create_directories(base, ec);
  // Owner only: the folder holds the browser's cookies, cache and logs.
  mkdir(path.c_str(), 0700);
  return path;
}
