// The encrypted file form of configuration and output JSON files: a 16-byte IV
// followed by AES-256-CBC ciphertext with PKCS#7 padding. The cipher is our own.
//
// The key: 32 bytes, by default assembled at run time from built-in constants.
// Anyone with the binary can read those out, so deployments that need the
// content kept secret set VANTORIX_CONFIG_KEY to their own key as 64
// hexadecimal digits (read once, at first use). A malformed value is refused:
// every encryption and decryption then throws
// "VANTORIX_CONFIG_KEY must be 64 hexadecimal digits".
//
// Every failure is a std::runtime_error with a fixed message; nothing is logged here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// FIPS-197 key expansion for a 256-bit key: 60 words, 240 bytes.
void ExpandAesKey(uint8_t roundKeys[240], const uint8_t key[32]);
// FIPS-197 InvMixColumns on the four columns of the state.
void InvMixColumns(uint8_t state[16]);
// CBC over length bytes in place; length must be a multiple of 16. The IV is only read.
void AesCbcDecrypt(uint8_t* data, size_t length, const uint8_t key[32], const uint8_t iv[16]);
void AesCbcEncrypt(uint8_t* data, size_t length, const uint8_t key[32], const uint8_t iv[16]);

// The 32-byte key (see above).
std::vector<uint8_t> BuildConfigKey();
// The plaintext of an encrypted file.
std::string DecryptConfigBytes(const std::vector<uint8_t>& file);
// The encrypted file form of the plaintext, under a fresh random IV.
std::vector<uint8_t> EncryptOutput(const std::string& plaintext);
