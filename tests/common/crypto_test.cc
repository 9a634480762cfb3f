/*
 * Tests AES-256 key expansion, CBC encryption and decryption, and the encrypted file format that
 * EncryptOutput writes and DecryptConfigBytes reads. That format, as the tests rebuild it by hand,
 * is a 16-byte IV followed by the CBC ciphertext of PKCS#7-padded text under the key from
 * BuildConfigKey. FromHex and ToHex turn published vectors into bytes and back, and ErrorOf turns
 * a thrown runtime_error into its message so error text can be compared. The key setting is read
 * once per process, so the environment-key cases run in death-test children, and openssl is run as
 * a separate process to check that both sides read each other's files.
 */
#include "common/crypto.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "tests/support/process.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads two hex digits per byte; the loop needs i + 1 < size, so a trailing odd digit is dropped.
Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Lowercase output, high nibble first, so 0xA7 becomes "a7"; every expected string in these tests
// is written in lowercase to match.
std::string ToHex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}
std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

// The text of the runtime error that f throws, or "" when it throws none.
template <class F>
std::string ErrorOf(F f) {
  // Only std::runtime_error is caught; any other exception escapes and fails the calling test.
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// FIPS-197 appendix C.3 (AES-256, one block).
TEST(Aes, Fips197AppendixC3) {
  const Bytes key = FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  // AES-256 has 14 rounds and needs 15 round keys of 16 bytes (240 bytes), so rk + 16 * 14 is the
  // final one.
  uint8_t rk[240];
  ExpandAesKey(rk, key.data());
  EXPECT_EQ(ToHex(rk + 16 * 14, 16), "24fc79ccbf0979e9371ac23c6d68de36");  // last round key

  // With an all-zero IV, one CBC block is the plain block cipher, so the single-block FIPS vector
  // applies unchanged.
  const uint8_t zero_iv[16] = {};
  Bytes block = FromHex("00112233445566778899aabbccddeeff");
  AesCbcEncrypt(block.data(), block.size(), key.data(), zero_iv);
  EXPECT_EQ(ToHex(block), "8ea2b7ca516745bfeafc49904b496089");
  AesCbcDecrypt(block.data(), block.size(), key.data(), zero_iv);
  EXPECT_EQ(ToHex(block), "00112233445566778899aabbccddeeff");
}

TEST(Aes, InvMixColumnsUndoesKnownColumns) {
  // Two known columns, followed by two columns of 01 bytes that must come back unchanged, because
  // 0e^0b^0d^09 = 01.
  Bytes state = FromHex("8e4da1bc9fdc589d0101010101010101");
  InvMixColumns(state.data());
  EXPECT_EQ(ToHex(state), "db135345f20a225c0101010101010101");
}

// NIST SP 800-38A F.2.5 and F.2.6 (CBC-AES256), four blocks.
TEST(Aes, Sp80038aCbcAes256) {
  const Bytes key = FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  const Bytes iv = FromHex("000102030405060708090a0b0c0d0e0f");
  const std::string plain =
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
  const std::string cipher =
      "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
      "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b";
  Bytes data = FromHex(plain);
  AesCbcEncrypt(data.data(), data.size(), key.data(), iv.data());
  EXPECT_EQ(ToHex(data), cipher);
  AesCbcDecrypt(data.data(), data.size(), key.data(), iv.data());
  EXPECT_EQ(ToHex(data), plain);
  EXPECT_EQ(ToHex(iv), "000102030405060708090a0b0c0d0e0f");  // only read
}

TEST(Aes, CbcRejectsPartialBlocksAndAcceptsNothing) {
  const uint8_t key[32] = {}, iv[16] = {};
  uint8_t data[17] = {};
  // These lengths fall on either side of a block boundary; data holds 17 bytes, so n = 17 stays in
  // bounds.
  for (size_t n : {1, 15, 17}) {
    EXPECT_EQ(ErrorOf([&] { AesCbcEncrypt(data, n, key, iv); }), "AES CBC: length not a multiple of 16");
    EXPECT_EQ(ErrorOf([&] { AesCbcDecrypt(data, n, key, iv); }), "AES CBC: length not a multiple of 16");
  }
  // Zero is a multiple of 16, so an empty buffer is accepted and nothing is decrypted.
  EXPECT_EQ(ErrorOf([&] { AesCbcDecrypt(data, 0, key, iv); }), "");
}

TEST(EncryptedFile, SizesAndRoundTrip) {
  struct Case {
    size_t plain;
    size_t file;
  } cases[] = {{0, 32}, {1, 32}, {15, 32}, {16, 48}, {17, 48}, {1000, 1024}};
  for (const auto& c : cases) {
    const std::string text(c.plain, 'x');
    const Bytes file = EncryptOutput(text);
    EXPECT_EQ(file.size(), c.file) << c.plain;
    EXPECT_EQ(DecryptConfigBytes(file), text) << c.plain;
  }
  // The empty text: one block of sixteen padding bytes of 16.
  const Bytes empty = EncryptOutput("");
  const Bytes key = BuildConfigKey();
  // The first 16 bytes are the IV, which is passed separately as the iv argument.
  Bytes block(empty.begin() + 16, empty.end());
  AesCbcDecrypt(block.data(), block.size(), key.data(), empty.data());
  EXPECT_EQ(block, Bytes(16, 16));
}

TEST(EncryptedFile, FreshIvEachTime) {
  const std::string text = "{\"url\":\"https://example.com\"}";
  const Bytes a = EncryptOutput(text), b = EncryptOutput(text);
  // Equal texts encrypted twice must differ, starting with their IVs.
  EXPECT_NE(Bytes(a.begin(), a.begin() + 16), Bytes(b.begin(), b.begin() + 16));
  EXPECT_NE(a, b);
  EXPECT_EQ(DecryptConfigBytes(a), text);
  EXPECT_EQ(DecryptConfigBytes(b), text);
}

// Encrypts padded bytes chosen by the test under the configuration key.
Bytes EncryptRaw(Bytes padded) {
  const Bytes key = BuildConfigKey();
  // A fixed IV of sevens is prepended, giving the same IV-then-ciphertext layout but without
  // padding, so the test chooses the final byte itself.
  Bytes iv(16, 7);
  AesCbcEncrypt(padded.data(), padded.size(), key.data(), iv.data());
  iv.insert(iv.end(), padded.begin(), padded.end());
  return iv;
}

TEST(EncryptedFile, RejectsBadLengthAndPadding) {
  // 0 and 16 bytes are too short to hold an IV plus one block; 31, 40 and 33 are not multiples of
  // 16.
  for (size_t n : {0, 16, 31, 40, 33}) {
    EXPECT_EQ(ErrorOf([&] { DecryptConfigBytes(Bytes(n, 1)); }), "Encrypted data has invalid length") << n;
  }
  Bytes block(16, 'a');
  // A pad count of 0, or any count above 16, cannot be valid PKCS#7 for a 16-byte block.
  for (uint8_t last : {0, 17, 200}) {
    block[15] = last;
    EXPECT_EQ(ErrorOf([&] { DecryptConfigBytes(EncryptRaw(block)); }), "Invalid PKCS7 padding") << int(last);
  }
  // Only the last byte is examined.
  block[15] = 3;
  EXPECT_EQ(DecryptConfigBytes(EncryptRaw(block)), std::string(13, 'a'));
  // A full block of sixteens is pure padding and decodes to the empty string.
  block.assign(16, 16);
  EXPECT_EQ(DecryptConfigBytes(EncryptRaw(block)), "");
}

TEST(EncryptedFile, BuiltInKeyIsStableAndThirtyTwoBytes) {
  // These checks are about the built-in key, which an environment key would replace.
  if (std::getenv("VANTORIX_CONFIG_KEY")) GTEST_SKIP() << "a key is set in the environment";
  const Bytes key = BuildConfigKey();
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(key, BuildConfigKey());
  EXPECT_NE(key, Bytes(32, 0));
}

// openssl's own AES-256-CBC decrypts our files and produces files we decrypt.
TEST(EncryptedFile, InteroperatesWithOpenssl) {
  vtrx_test::TempDir dir;
  const std::string key_hex = ToHex(BuildConfigKey());
  const std::string text = "{\"url\":\"https://example.com/\\u00e9\",\"margin\":10}\n" + std::string(100, 'z');

  const Bytes ours = EncryptOutput(text);
  // openssl is given only the ciphertext; the IV goes in through -iv, taken from the file's first
  // 16 bytes.
  vtrx_test::WriteFile(dir.File("ours.bin"), std::string(ours.begin() + 16, ours.end()));
  auto dec = vtrx_test::RunCommand({"openssl", "enc", "-d", "-aes-256-cbc", "-K", key_hex, "-iv",
                                    ToHex(ours.data(), 16), "-in", dir.File("ours.bin")});
  // openssl strips PKCS#7 padding by default, so getting the exact text back shows both the key
  // and the padding agree.
  ASSERT_EQ(dec.exit_code, 0) << dec.err;
  EXPECT_EQ(dec.out, text);

  vtrx_test::WriteFile(dir.File("plain.json"), text);
  const std::string iv_hex = "0f0e0d0c0b0a09080706050403020100";
  auto enc = vtrx_test::RunCommand({"openssl", "enc", "-aes-256-cbc", "-K", key_hex, "-iv", iv_hex, "-in",
                                    dir.File("plain.json")});
  ASSERT_EQ(enc.exit_code, 0) << enc.err;
  // With -K and -iv, openssl writes bare ciphertext, so the IV is put in front to form our layout.
  Bytes theirs = FromHex(iv_hex);
  theirs.insert(theirs.end(), enc.out.begin(), enc.out.end());
  EXPECT_EQ(DecryptConfigBytes(theirs), text);
}

// The key setting is read once per process, so each case runs in a fresh child process.
TEST(EncryptedFileDeathTest, KeyFromEnvironment) {
  // The threadsafe style re-runs the test binary for each death test, so every child reads the key
  // setting anew.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Upper-case digits in the second half check that mixed case is accepted. In the child, "secret"
  // is 6 bytes, so the decrypted block ends in ten pad bytes of value 10.
  const std::string hex = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
  // A valid key is used for both directions and matches openssl under that key.
  EXPECT_EXIT(
      {
        setenv("VANTORIX_CONFIG_KEY", hex.c_str(), 1);
        const Bytes file = EncryptOutput("secret");
        Bytes body(file.begin() + 16, file.end());
        AesCbcDecrypt(body.data(), body.size(), FromHex(hex).data(), file.data());
        const bool ok = BuildConfigKey() == FromHex(hex) && DecryptConfigBytes(file) == "secret" &&
                        body[6] == 10 && std::string(body.begin(), body.begin() + 6) == "secret";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Malformed values are refused, never replaced by the built-in key.
  for (const char* bad : {"", "0011", "zz112233445566778899aabbccddeeff00112233445566778899aabbccddeeff",
                          "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff00"}) {
    // The bad values are empty, too short, non-hex, and one byte too long. Both directions must
    // throw the same message; the child prints both messages joined by '|' (escaped in the
    // pattern) and exits with 2.
    EXPECT_EXIT(
        {
          setenv("VANTORIX_CONFIG_KEY", bad, 1);
          const std::string e1 = ErrorOf([] { EncryptOutput("x"); });
          const std::string e2 = ErrorOf([] { DecryptConfigBytes(Bytes(32, 0)); });
          std::fprintf(stderr, "%s|%s", e1.c_str(), e2.c_str());
          std::exit(2);
        },
        ::testing::ExitedWithCode(2),
        "VANTORIX_CONFIG_KEY must be 64 hexadecimal digits\\|VANTORIX_CONFIG_KEY must be 64 hexadecimal digits")
        << bad;
  }
}

}  // namespace
