// Conversions between the CEF-shaped values and nlohmann::json, for the layer's inside.
#pragma once

#include <nlohmann/json.hpp>

#include "include/cef_values.h"

namespace cefimpl {

// Chromium's own JSON reader stops at this depth; the recursive conversions
// below rely on a bound.
constexpr int kMaxJsonDepth = 200;

// Reads a JSON text. Arrays and objects nested more than max_depth levels deep
// are left out of the result and set *too_deep. A text that is not JSON gives a
// discarded value and, when error is given, where it went wrong (never what it
// holds). lenient: invalid UTF-8 and escaped unpaired surrogates in strings
// read as U+FFFD instead of failing the whole text.
nlohmann::json ReadJson(const char* data, size_t size, int max_depth, bool lenient, bool* too_deep,
                        std::string* error = nullptr);

// Chromium's number rule: an integer that fits a 32-bit int is an int, every other number a double.
CefRefPtr<CefValue> ValueFromJson(const nlohmann::json& j);
CefRefPtr<CefDictionaryValue> DictionaryFromJson(const nlohmann::json& j);
nlohmann::json JsonFromValue(CefRefPtr<CefValue> v);
nlohmann::json JsonFromDictionary(CefRefPtr<CefDictionaryValue> d);

// Serialises without throwing: invalid UTF-8 becomes U+FFFD.
std::string DumpJson(const nlohmann::json& j);

}  // namespace cefimpl
