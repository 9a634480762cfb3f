// Text helpers shared by every part of the engine: UTF-8 and wide-string
// conversion, number parsing that reports failure instead of throwing, and the
// escaping and number formatting used for JSON output and page scripts.
#pragma once

#include <string>

// Wide strings hold one code point per unit (UTF-32). Nothing is validated:
// malformed input is converted by the same bit rules, never rejected.
std::wstring Utf8ToWide(const std::string& utf8);
std::string WideToUtf8(const std::wstring& wide);

// std::stoi / std::stod rules in base 10 (leading white space, optional sign,
// trailing text ignored). False, with *out unchanged, when there is no number
// or the value does not fit.
bool TryParseInt(const std::string& text, int* out);
bool TryParseDouble(const std::string& text, double* out);

// Escapes text for a JSON string or a string literal inside a page script:
// \t \n \r \" \\, other bytes below 0x20 as \u00xx, every other byte as is.
std::string JsonEscape(const std::string& text);

// The C format "%.6g": 595.28, 0.75, 1e-07, 1.23457e+06.
std::string FormatNumber(double value);
