// The encrypted file form of a text under a key of the test's choosing, for configurations
// that the engine must refuse.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/crypto.h"

namespace vtrx_test {

// text padded (PKCS#7) and encrypted under key with a fixed IV, the IV first.
inline std::string EncryptUnder(const std::vector<uint8_t>& key, const std::string& text) {
  std::vector<uint8_t> data(text.begin(), text.end());
  const size_t pad = 16 - data.size() % 16;
  data.insert(data.end(), pad, static_cast<uint8_t>(pad));
  const std::vector<uint8_t> iv(16, 0x5c);
  AesCbcEncrypt(data.data(), data.size(), key.data(), iv.data());
  return std::string(iv.begin(), iv.end()) + std::string(data.begin(), data.end());
}

}  // namespace vtrx_test
