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

// The text with every byte of invalid UTF-8 and every escaped unpaired surrogate
// inside its strings replaced by U+FFFD (the second as the escape \ufffd); false
// when it has none. ReadJson's lenient reading is this repair, then a strict one.
bool RepairJsonStrings(const char* data, size_t size, std::string* out);

// Where the JSON value at the start of a text ends, found without reading it: a long
// answer passes in a fraction of the time its reading takes. valid: a strict reader
// takes the value as it is, or once RepairJsonStrings has repaired it (needs_repair),
// and its arrays and objects nest at most max_depth levels. A number that might not
// fit a double (over 32 characters, an exponent of three digits or more) makes it
// invalid too: a reader may refuse it.
struct JsonSpan {
  size_t end = 0;
  bool valid = false;
  bool needs_repair = false;
};
JsonSpan ScanJsonValue(const char* data, size_t size, int max_depth);

// Chromium's number rule: an integer that fits a 32-bit int is an int, every other number a double.
CefRefPtr<CefValue> ValueFromJson(const nlohmann::json& j);
CefRefPtr<CefDictionaryValue> DictionaryFromJson(const nlohmann::json& j);
nlohmann::json JsonFromValue(CefRefPtr<CefValue> v);
nlohmann::json JsonFromDictionary(CefRefPtr<CefDictionaryValue> d);

// Serialises without throwing: invalid UTF-8 becomes U+FFFD.
std::string DumpJson(const nlohmann::json& j);

}  // namespace cefimpl
