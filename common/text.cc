#include "common/text.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

#include "include/cef_base.h"

// The browser layer's CefString converts with exactly these rules; one copy of them is enough.
std::wstring Utf8ToWide(const std::string& utf8) { return CefString(utf8).ToWString(); }

std::string WideToUtf8(const std::wstring& wide) { return CefString(wide).ToString(); }

bool TryParseInt(const std::string& text, int* out) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(begin, &end, 10);
  if (end == begin || errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
  *out = static_cast<int>(value);
  return true;
}

bool TryParseDouble(const std::string& text, double* out) {
  // Always the "C" rules: a host application may have set a locale with a decimal comma.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  double value = strtod_l(begin, &end, c_locale);
  if (end == begin || errno == ERANGE) return false;
  *out = value;
  return true;
}

std::string JsonEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 2);
  for (char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (b < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", b);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string FormatNumber(double value) {
  // "%.6g" as in the "C" locale, whatever locale a host application has set.
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
  return std::string(buf, result.ptr);
}
