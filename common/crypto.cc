/*
 * Provides AES-256 in CBC mode with PKCS7 padding for configuration data read in and output
 * written out, using a 32-byte key that comes from the VANTORIX_CONFIG_KEY environment variable
 * or, when it is unset, from four 64-bit constants. EncryptOutput and DecryptConfigBytes share one
 * layout: a 16-byte IV followed by whole ciphertext blocks. Both get the key from BuildConfigKey,
 * which reads the environment once and caches the result. Every failure is reported by throwing
 * std::runtime_error.
 */
#include "common/crypto.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

constexpr uint8_t kSbox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76, 0xca, 0x82, 0xc9,
    0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0, 0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f,
    0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15, 0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07,
    0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75, 0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3,
    0x29, 0xe3, 0x2f, 0x84, 0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58,
    0xcf, 0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8, 0x51, 0xa3,
    0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2, 0xcd, 0x0c, 0x13, 0xec, 0x5f,
    0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73, 0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88,
    0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb, 0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac,
    0x62, 0x91, 0x95, 0xe4, 0x79, 0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a,
    0xae, 0x08, 0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a, 0x70,
    0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e, 0xe1, 0xf8, 0x98, 0x11,
    0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf, 0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42,
    0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16};

constexpr uint8_t kInvSbox[256] = {
    0x52, 0x09, 0x6a, 0xd5, 0x30, 0x36, 0xa5, 0x38, 0xbf, 0x40, 0xa3, 0x9e, 0x81, 0xf3, 0xd7, 0xfb, 0x7c, 0xe3, 0x39,
    0x82, 0x9b, 0x2f, 0xff, 0x87, 0x34, 0x8e, 0x43, 0x44, 0xc4, 0xde, 0xe9, 0xcb, 0x54, 0x7b, 0x94, 0x32, 0xa6, 0xc2,
    0x23, 0x3d, 0xee, 0x4c, 0x95, 0x0b, 0x42, 0xfa, 0xc3, 0x4e, 0x08, 0x2e, 0xa1, 0x66, 0x28, 0xd9, 0x24, 0xb2, 0x76,
    0x5b, 0xa2, 0x49, 0x6d, 0x8b, 0xd1, 0x25, 0x72, 0xf8, 0xf6, 0x64, 0x86, 0x68, 0x98, 0x16, 0xd4, 0xa4, 0x5c, 0xcc,
    0x5d, 0x65, 0xb6, 0x92, 0x6c, 0x70, 0x48, 0x50, 0xfd, 0xed, 0xb9, 0xda, 0x5e, 0x15, 0x46, 0x57, 0xa7, 0x8d, 0x9d,
    0x84, 0x90, 0xd8, 0xab, 0x00, 0x8c, 0xbc, 0xd3, 0x0a, 0xf7, 0xe4, 0x58, 0x05, 0xb8, 0xb3, 0x45, 0x06, 0xd0, 0x2c,
    0x1e, 0x8f, 0xca, 0x3f, 0x0f, 0x02, 0xc1, 0xaf, 0xbd, 0x03, 0x01, 0x13, 0x8a, 0x6b, 0x3a, 0x91, 0x11, 0x41, 0x4f,
    0x67, 0xdc, 0xea, 0x97, 0xf2, 0xcf, 0xce, 0xf0, 0xb4, 0xe6, 0x73, 0x96, 0xac, 0x74, 0x22, 0xe7, 0xad, 0x35, 0x85,
    0xe2, 0xf9, 0x37, 0xe8, 0x1c, 0x75, 0xdf, 0x6e, 0x47, 0xf1, 0x1a, 0x71, 0x1d, 0x29, 0xc5, 0x89, 0x6f, 0xb7, 0x62,
    0x0e, 0xaa, 0x18, 0xbe, 0x1b, 0xfc, 0x56, 0x3e, 0x4b, 0xc6, 0xd2, 0x79, 0x20, 0x9a, 0xdb, 0xc0, 0xfe, 0x78, 0xcd,
    0x5a, 0xf4, 0x1f, 0xdd, 0xa8, 0x33, 0x88, 0x07, 0xc7, 0x31, 0xb1, 0x12, 0x10, 0x59, 0x27, 0x80, 0xec, 0x5f, 0x60,
    0x51, 0x7f, 0xa9, 0x19, 0xb5, 0x4a, 0x0d, 0x2d, 0xe5, 0x7a, 0x9f, 0x93, 0xc9, 0x9c, 0xef, 0xa0, 0xe0, 0x3b, 0x4d,
    0xae, 0x2a, 0xf5, 0xb0, 0xc8, 0xeb, 0xbb, 0x3c, 0x83, 0x53, 0x99, 0x61, 0x17, 0x2b, 0x04, 0x7e, 0xba, 0x77, 0xd6,
    0x26, 0xe1, 0x69, 0x14, 0x63, 0x55, 0x21, 0x0c, 0x7d};

// Round constants. ExpandAesKey reads index i / 8 for i = 8, 16 … 56, so entries 1 to 7 are used
// and entry 0 never is.
constexpr uint8_t kRcon[8] = {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40};
// 14 rounds need 15 round keys of 16 bytes, which is why every round-key buffer here is 240 bytes.
constexpr int kRounds = 14;

// Multiplies by two in the AES field. When the top bit is shifted out it is folded back by xor
// with 0x1B, so Xtime(0x80) gives 0x1B.
uint8_t Xtime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0x00)); }

// Shift-and-add multiplication: for each set bit of y, the current doubled x is xored in. For
// example, Mul(x, 3) = x ^ Xtime(x).
uint8_t Mul(uint8_t x, uint8_t y) {
  uint8_t r = 0;
  while (y) {
    if (y & 1) r ^= x;
    x = Xtime(x);
    y >>= 1;
  }
  return r;
}

void AddRoundKey(uint8_t s[16], const uint8_t* rk) {
  for (int i = 0; i < 16; ++i) s[i] ^= rk[i];
}

// The state is column-major as in FIPS-197: byte r + 4c is row r, column c.
void SubBytes(uint8_t s[16]) {
  for (int i = 0; i < 16; ++i) s[i] = kSbox[s[i]];
}

void InvSubBytes(uint8_t s[16]) {
  for (int i = 0; i < 16; ++i) s[i] = kInvSbox[s[i]];
}

// Row r is rotated left by r columns. For row 1, t[1] takes s[5], the byte from column 1.
void ShiftRows(uint8_t s[16]) {
  uint8_t t[16];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) t[r + 4 * c] = s[r + 4 * ((c + r) % 4)];
  std::memcpy(s, t, 16);
}

// Undoes ShiftRows by writing each byte back to the position ShiftRows read it from.
void InvShiftRows(uint8_t s[16]) {
  uint8_t t[16];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) t[r + 4 * ((c + r) % 4)] = s[r + 4 * c];
  std::memcpy(s, t, 16);
}

void MixColumns(uint8_t s[16]) {
  for (int c = 0; c < 4; ++c) {
    uint8_t* col = s + 4 * c;
    const uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
    // Xtime(a) ^ a is 3·a, so each output byte is 2·a, 3·a, a, a in rotated positions.
    col[0] = static_cast<uint8_t>(Xtime(a0) ^ (Xtime(a1) ^ a1) ^ a2 ^ a3);
    col[1] = static_cast<uint8_t>(a0 ^ Xtime(a1) ^ (Xtime(a2) ^ a2) ^ a3);
    col[2] = static_cast<uint8_t>(a0 ^ a1 ^ Xtime(a2) ^ (Xtime(a3) ^ a3));
    col[3] = static_cast<uint8_t>((Xtime(a0) ^ a0) ^ a1 ^ a2 ^ Xtime(a3));
  }
}

void EncryptBlock(uint8_t s[16], const uint8_t rk[240]) {
  AddRoundKey(s, rk);
  // Rounds 1 to 13 are full rounds. The last round after the loop omits MixColumns.
  for (int round = 1; round < kRounds; ++round) {
    SubBytes(s);
    ShiftRows(s);
    MixColumns(s);
    AddRoundKey(s, rk + 16 * round);
  }
  SubBytes(s);
  ShiftRows(s);
  AddRoundKey(s, rk + 16 * kRounds);
}

void DecryptBlock(uint8_t s[16], const uint8_t rk[240]) {
  AddRoundKey(s, rk + 16 * kRounds);
  // Steps run in exact reverse of EncryptBlock, so InvMixColumns follows AddRoundKey within each
  // round.
  for (int round = kRounds - 1; round >= 1; --round) {
    InvShiftRows(s);
    InvSubBytes(s);
    AddRoundKey(s, rk + 16 * round);
    InvMixColumns(s);
  }
  InvShiftRows(s);
  InvSubBytes(s);
  AddRoundKey(s, rk);
}

// Zero passes this check; both CBC functions then return before expanding a key.
void CheckLength(size_t length) {
  if (length % 16 != 0) throw std::runtime_error("AES CBC: length not a multiple of 16");
}

// The built-in key, kept as four separate constants and joined only when used.
constexpr uint64_t kKeyPart0 = 0x5A3C9E17D2846BF0ULL;
constexpr uint64_t kKeyPart1 = 0x81E46D2FA7C3590BULL;
constexpr uint64_t kKeyPart2 = 0xC6F2184B3DE0A975ULL;
constexpr uint64_t kKeyPart3 = 0x2D97B0E56A14F83CULL;

// Writes the most significant byte first, adding 8 bytes per call.
void AppendBigEndian(std::vector<uint8_t>& out, uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// valid starts true, so the unset-variable path needs no change to it. An invalid setting always
// has an empty key.
struct KeySetting {
  bool valid = true;
  std::vector<uint8_t> key;
};

KeySetting ReadKeySetting() {
  KeySetting s;
  // An unset variable selects the joined constants. A set but empty variable fails the length test
  // and is invalid.
  const char* hex = std::getenv("VANTORIX_CONFIG_KEY");
  if (!hex) {
    s.key.reserve(32);
    AppendBigEndian(s.key, kKeyPart0);
    AppendBigEndian(s.key, kKeyPart1);
    AppendBigEndian(s.key, kKeyPart2);
    AppendBigEndian(s.key, kKeyPart3);
    return s;
  }
  if (std::strlen(hex) != 64) {
    s.valid = false;
    return s;
  }
  for (int i = 0; i < 32; ++i) {
    // Each pair of digits becomes one byte, high nibble first: "0a" gives 0x0A. Upper and lower
    // case are both accepted.
    const int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      s.valid = false;
      s.key.clear();
      return s;
    }
    s.key.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return s;
}

}  // namespace

// Builds 60 four-byte words. The first 8 words are the key itself, and each later word is word i-8
// xored with a transform of word i-1.
void ExpandAesKey(uint8_t roundKeys[240], const uint8_t key[32]) {
  std::memcpy(roundKeys, key, 32);
  for (int i = 8; i < 60; ++i) {
    uint8_t t[4];
    std::memcpy(t, roundKeys + 4 * (i - 1), 4);
    // On every eighth word, the previous word is rotated left one byte, substituted, and its first
    // byte xored with a round constant.
    if (i % 8 == 0) {
      const uint8_t first = t[0];
      t[0] = static_cast<uint8_t>(kSbox[t[1]] ^ kRcon[i / 8]);
      t[1] = kSbox[t[2]];
      t[2] = kSbox[t[3]];
      t[3] = kSbox[first];
    } else if (i % 8 == 4) {
      for (auto& b : t) b = kSbox[b];
    }
    for (int j = 0; j < 4; ++j) roundKeys[4 * i + j] = static_cast<uint8_t>(roundKeys[4 * (i - 8) + j] ^ t[j]);
  }
}

// Multiplies each column by the fixed coefficients 14, 11, 13 and 9, which reverses MixColumns.
// DecryptBlock calls it on each of its inner rounds.
void InvMixColumns(uint8_t state[16]) {
  for (int c = 0; c < 4; ++c) {
    uint8_t* col = state + 4 * c;
    const uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
    col[0] = static_cast<uint8_t>(Mul(a0, 14) ^ Mul(a1, 11) ^ Mul(a2, 13) ^ Mul(a3, 9));
    col[1] = static_cast<uint8_t>(Mul(a0, 9) ^ Mul(a1, 14) ^ Mul(a2, 11) ^ Mul(a3, 13));
    col[2] = static_cast<uint8_t>(Mul(a0, 13) ^ Mul(a1, 9) ^ Mul(a2, 14) ^ Mul(a3, 11));
    col[3] = static_cast<uint8_t>(Mul(a0, 11) ^ Mul(a1, 13) ^ Mul(a2, 9) ^ Mul(a3, 14));
  }
}

void AesCbcDecrypt(uint8_t* data, size_t length, const uint8_t key[32], const uint8_t iv[16]) {
  CheckLength(length);
  if (length == 0) return;
  uint8_t rk[240];
  ExpandAesKey(rk, key);
  uint8_t chain[16];
  std::memcpy(chain, iv, 16);
  for (size_t off = 0; off < length; off += 16) {
    uint8_t* block = data + off;
    uint8_t kept[16];
    // The ciphertext block is saved before the in-place decrypt overwrites it, because it is the
    // chain value for the next block.
    std::memcpy(kept, block, 16);
    DecryptBlock(block, rk);
    for (int i = 0; i < 16; ++i) block[i] ^= chain[i];
    std::memcpy(chain, kept, 16);
  }
}

void AesCbcEncrypt(uint8_t* data, size_t length, const uint8_t key[32], const uint8_t iv[16]) {
  CheckLength(length);
  if (length == 0) return;
  uint8_t rk[240];
  ExpandAesKey(rk, key);
  // Encryption happens in place, so chain can point at the block just encrypted rather than
  // copying it.
  const uint8_t* chain = iv;
  for (size_t off = 0; off < length; off += 16) {
    uint8_t* block = data + off;
    for (int i = 0; i < 16; ++i) block[i] ^= chain[i];
    EncryptBlock(block, rk);
    chain = block;
  }
}

std::vector<uint8_t> BuildConfigKey() {
  // Read once; the environment is not consulted again for the life of the process.
  static const KeySetting setting = ReadKeySetting();
  // An invalid setting throws on every call, not only the first.
  if (!setting.valid) throw std::runtime_error("VANTORIX_CONFIG_KEY must be 64 hexadecimal digits");
  return setting.key;
}

std::string DecryptConfigBytes(const std::vector<uint8_t>& file) {
  // The first 16 bytes are the IV and the rest is ciphertext, so 32 bytes (IV plus one block) is
  // the minimum.
  if (file.size() < 32 || file.size() % 16 != 0) throw std::runtime_error("Encrypted data has invalid length");
  const std::vector<uint8_t> key = BuildConfigKey();
  std::vector<uint8_t> data(file.begin() + 16, file.end());
  AesCbcDecrypt(data.data(), data.size(), key.data(), file.data());
  // The last decrypted byte gives the pad count. For a 48-byte file whose last byte is 5, 32 bytes
  // are decrypted and 27 are returned.
  const uint8_t pad = data.back();
  if (pad < 1 || pad > 16 || pad > data.size()) throw std::runtime_error("Invalid PKCS7 padding");
  return std::string(data.begin(), data.end() - pad);
}

std::vector<uint8_t> EncryptOutput(const std::string& plaintext) {
  const std::vector<uint8_t> key = BuildConfigKey();
  uint8_t iv[16];
  // The "e" mode flag asks glibc to open the file close-on-exec.
  FILE* random = std::fopen("/dev/urandom", "rbe");
  if (!random) throw std::runtime_error("Cannot open /dev/urandom");
  const size_t got = std::fread(iv, 1, sizeof iv, random);
  std::fclose(random);
  if (got < sizeof iv) throw std::runtime_error("Short read from /dev/urandom");
  // The pad length is always between 1 and 16. A 5-byte plaintext gets 11 bytes of padding, while
  // a 32-byte plaintext gets a full block of 16.
  const size_t pad = 16 - plaintext.size() % 16;
  // The vector is filled with the pad value up front, so the bytes after the copied plaintext are
  // already the PKCS7 padding.
  std::vector<uint8_t> out(16 + plaintext.size() + pad, static_cast<uint8_t>(pad));
  std::memcpy(out.data(), iv, 16);
  if (!plaintext.empty()) std::memcpy(out.data() + 16, plaintext.data(), plaintext.size());
  AesCbcEncrypt(out.data() + 16, out.size() - 16, key.data(), iv);
  return out;
}
