/*
 * Converts between wide strings and the UTF-8 bytes kept in s_. The constructors encode each
 * wchar_t as one code point, and ToWString decodes s_ back into one wchar_t per code point.
 */
#include "include/cef_base.h"

// Wide strings hold one code point per unit.
CefString::CefString(const std::wstring& w) {
  s_.reserve(w.size());
  for (wchar_t wc : w) {
    uint32_t c = static_cast<uint32_t>(wc);
    if (c < 0x80) {
      s_ += static_cast<char>(c);
    } else if (c < 0x800) {
      s_ += static_cast<char>(0xC0 | (c >> 6));
      s_ += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      s_ += static_cast<char>(0xE0 | (c >> 12));
      s_ += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s_ += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      s_ += static_cast<char>(0xF0 | ((c >> 18) & 0x07));
      s_ += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      s_ += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s_ += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
}

// A null pointer gives an empty string.
CefString::CefString(const wchar_t* w) : CefString(std::wstring(w ? w : L"")) {}

std::wstring CefString::ToWString() const {
  std::wstring out;
  out.reserve(s_.size());
  size_t i = 0;
  while (i < s_.size()) {
    unsigned char b = static_cast<unsigned char>(s_[i++]);
    if (b < 0x80) {
      out += static_cast<wchar_t>(b);
      continue;
    }
    int more;
    uint32_t c;
    // The lead byte's high bits give the number of continuation bytes to read, and each
    // continuation byte adds six bits to c.
    if (b >= 0xF0) {
      more = 3;
      c = b & 0x07;
    } else if (b >= 0xE0) {
      more = 2;
      c = b & 0x0F;
    } else {
      more = 1;
      c = b & 0x1F;
    }
    while (more-- > 0 && i < s_.size()) c = (c << 6) | (static_cast<unsigned char>(s_[i++]) & 0x3F);
    out += static_cast<wchar_t>(c);
  }
  return out;
}
