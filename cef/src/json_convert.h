// Conversions between the CEF-shaped values and nlohmann::json, for the layer's inside.
#pragma once

#include <nlohmann/json.hpp>

#include "include/cef_values.h"

namespace cefimpl {

// Chromium's number rule: an integer that fits a 32-bit int is an int, every other number a double.
CefRefPtr<CefValue> ValueFromJson(const nlohmann::json& j);
CefRefPtr<CefDictionaryValue> DictionaryFromJson(const nlohmann::json& j);
nlohmann::json JsonFromValue(CefRefPtr<CefValue> v);
nlohmann::json JsonFromDictionary(CefRefPtr<CefDictionaryValue> d);

// Serialises without throwing: invalid UTF-8 becomes U+FFFD.
std::string DumpJson(const nlohmann::json& j);

}  // namespace cefimpl
