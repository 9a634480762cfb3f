/*
 * Turns PDF bytes into Obj values. ParseObject looks at the first byte and hands off to the name,
 * string, array or dictionary reader, or reads a number, boolean, null or keyword token itself.
 * ParseValue adds the "num gen R" look-ahead on top of it. Arrays and dictionaries read their
 * items through ParseValue and pass depth + 1 at each level, so nesting stops once depth passes
 * kMaxParseDepth. Every reader moves the shared position forward in place and stops quietly at the
 * end of the view, returning whatever it has collected.
 */
#include "pdfink/parser.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <string_view>

namespace pdfink {
namespace {

bool IsRegular(std::uint8_t c) { return IsPdfRegular(c); }

// Value of one hex digit of either case, or -1 for any other byte; callers use the negative result
// to skip or reject the byte.
int HexValue(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes that cannot begin an object; they are passed over instead of ending parsing, so an
// unbalanced ')' or ']' does not stall the reader.
bool IsStrayDelimiter(std::uint8_t c) { return c == ')' || c == '>' || c == ']' || c == '{' || c == '}'; }

// A token that starts with a sign, a period or a digit is read as a Number, even when the rest of
// it is not numeric.
bool StartsNumber(std::uint8_t c) { return c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9'); }

// Numbers are read with the C locale's period, whatever locale the process runs in.
double ParseNumberToken(const std::uint8_t* begin, const std::uint8_t* end) {
  // The common plain forms ("12", "-0.5", "792.") with at most 15 digits: the
  // digits and the power of ten are both exact doubles, so one division gives
  // the correctly rounded value, the same as strtod's.
  static constexpr double kPow10[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const std::uint8_t* p = begin;
  const bool negative = p < end && *p == '-';
  if (p < end && (*p == '-' || *p == '+')) ++p;
  std::uint64_t mantissa = 0;
  int digits = 0, fraction = 0;
  bool point = false;
  for (; p < end; ++p) {
    if (*p >= '0' && *p <= '9') {
      mantissa = mantissa * 10 + (*p - '0');
      ++digits;
      if (point) ++fraction;
    } else if (*p == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // Any other byte after the digits (an exponent, a second period) or more than 15 digits falls
  // back to strtod_l; since fraction never exceeds digits, the kPow10 index stays within 0..15.
  // Example: "-0.5" gives mantissa 5 and fraction 1, so 5 / 1e1 = 0.5, negated to -0.5.
  if (p == end && digits > 0 && digits <= 15) {
    const double value = static_cast<double>(mantissa) / kPow10[fraction];
    return negative ? -value : value;
  }
  // Created once and kept for the process, so strtod_l always reads the period as the decimal
  // point; a token with no digits, such as "+" or ".", yields 0.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const std::string token(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
  return strtod_l(token.c_str(), nullptr, c_locale);
}

// Skips white-space, comments and stray closing delimiters: what ParseObject
// passes over before the first byte of an object.
void SkipToObject(const ByteView& view, std::size_t& pos) {
  for (;;) {
    SkipWhitespaceAndComments(view, pos);
    if (pos < view.size && IsStrayDelimiter(view.data[pos])) {
      ++pos;
      continue;
    }
    return;
  }
}

ObjPtr ParseName(const ByteView& view, std::size_t& pos) {
  ObjPtr obj = MakeObj();
  obj->type = ObjType::Name;
  ++pos;  // the solidus
  // The name ends at the first white-space or delimiter byte; an empty name is allowed.
  while (pos < view.size && IsRegular(view.data[pos])) {
    std::uint8_t c = view.data[pos];
    // A #xx escape becomes one byte, so "A#20B" gives "A B"; a '#' not followed by two hex digits
    // is kept as a literal byte.
    if (c == '#' && pos + 2 < view.size && HexValue(view.data[pos + 1]) >= 0 && HexValue(view.data[pos + 2]) >= 0) {
      obj->text.push_back(static_cast<char>(HexValue(view.data[pos + 1]) * 16 + HexValue(view.data[pos + 2])));
      pos += 3;
      continue;
    }
    obj->text.push_back(static_cast<char>(c));
    ++pos;
  }
  return obj;
}

ObjPtr ParseHexString(const ByteView& view, std::size_t& pos) {
  ObjPtr obj = MakeObj();
  obj->type = ObjType::String;
  ++pos;  // "<"
  int high = -1;
  while (pos < view.size) {
    std::uint8_t c = view.data[pos++];
    if (c == '>') break;
    int v = HexValue(c);
    // Non-hex bytes, white-space included, are ignored, and a missing '>' makes the string run to
    // the end of the view.
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      obj->text.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  // An odd digit count pads the last digit with 0: "<ABC>" gives the bytes 0xAB and 0xC0.
  if (high >= 0) obj->text.push_back(static_cast<char>(high * 16));
  return obj;
}

ObjPtr ParseLiteralString(const ByteView& view, std::size_t& pos) {
  ObjPtr obj = MakeObj();
  obj->type = ObjType::String;
  std::string& s = obj->text;
  ++pos;  // "("
  // Balanced unescaped parentheses stay in the string; only the ')' that brings nesting to 0 ends
  // it, and an unterminated string runs to the end of the view.
  int nesting = 1;
  while (pos < view.size) {
    std::uint8_t c = view.data[pos++];
    if (c == '\\') {
      // A backslash that is the last byte of the view is dropped.
      if (pos >= view.size) break;
      std::uint8_t e = view.data[pos++];
      switch (e) {
        // A backslash before a line end (LF, CR or CR LF) is a line continuation and adds nothing.
        case '\n': break;
        case '\r':
          if (pos < view.size && view.data[pos] == '\n') ++pos;
          break;
        case 'n': s.push_back('\n'); break;
        case 'r': s.push_back('\r'); break;
        case 't': s.push_back('\t'); break;
        case 'b': s.push_back('\b'); break;
        case 'f': s.push_back('\f'); break;
        default:
          // Up to three octal digits make one byte, keeping the low 8 bits: "\053" gives '+'.
          if (e >= '0' && e <= '7') {
            int v = e - '0';
            for (int k = 0; k < 2 && pos < view.size && view.data[pos] >= '0' && view.data[pos] <= '7'; ++k)
              v = v * 8 + (view.data[pos++] - '0');
            s.push_back(static_cast<char>(v & 0xFF));
          } else {
            // Any other escaped byte, such as a backslash or a parenthesis, stands for itself.
            s.push_back(static_cast<char>(e));
          }
      }
      continue;
    }
    if (c == '(') {
      ++nesting;
    } else if (c == ')') {
      if (--nesting == 0) break;
    }
    s.push_back(static_cast<char>(c));
  }
  return obj;
}

ObjPtr ParseArray(const ByteView& view, std::size_t& pos, int depth) {
  ObjPtr obj = MakeObj();
  obj->type = ObjType::Array;
  ++pos;  // "["
  for (;;) {
    SkipWhitespaceAndComments(view, pos);
    if (pos >= view.size) return obj;
    if (view.data[pos] == ']') {
      ++pos;
      return obj;
    }
    // Items go through ParseValue, so "1 0 R" inside an array becomes one Ref; an empty result
    // (end of input or depth limit) ends the array with the items read so far.
    ObjPtr item = ParseValue(view, pos, depth + 1);
    if (!item) return obj;
    obj->items.push_back(std::move(item));
  }
}

ObjPtr ParseDict(const ByteView& view, std::size_t& pos, int depth) {
  ObjPtr obj = MakeObj();
  obj->type = ObjType::Dict;
  // Reached only when the next two bytes are "<<".
  pos += 2;  // "<<"
  for (;;) {
    SkipWhitespaceAndComments(view, pos);
    if (pos >= view.size) return obj;
    if (view.data[pos] == '>' && pos + 1 < view.size && view.data[pos + 1] == '>') {
      pos += 2;
      return obj;
    }
    // Keys are read with ParseObject, so a key is never turned into a Ref.
    ObjPtr key = ParseObject(view, pos, depth + 1);
    if (!key) return obj;
    if (key->type != ObjType::Name) continue;  // dropped; the next object is read as a key
    ObjPtr value = ParseValue(view, pos, depth + 1);
    if (!value) return obj;
    // A repeated key keeps its last value.
    obj->dict[key->text] = std::move(value);
  }
}

}  // namespace

void SkipWhitespaceAndComments(const ByteView& view, std::size_t& pos) {
  while (pos < view.size) {
    std::uint8_t c = view.data[pos];
    if (IsPdfWhitespace(c)) {
      ++pos;
    } else if (c == '%') {
      while (pos < view.size && view.data[pos] != '\r' && view.data[pos] != '\n') ++pos;
    } else {
      return;
    }
  }
}

ObjPtr ParseObject(const ByteView& view, std::size_t& pos, int depth) {
  for (;;) {
    SkipWhitespaceAndComments(view, pos);
    if (pos >= view.size || depth > kMaxParseDepth) return nullptr;
    const std::uint8_t c = view.data[pos];
    if (c == '/') return ParseName(view, pos);
    if (c == '<') {
      if (pos + 1 < view.size && view.data[pos + 1] == '<') return ParseDict(view, pos, depth);
      return ParseHexString(view, pos);
    }
    if (c == '[') return ParseArray(view, pos, depth);
    if (c == '(') return ParseLiteralString(view, pos);
    // Loops instead of recursing, so a long run of stray delimiters uses no extra stack.
    if (IsStrayDelimiter(c)) {
      ++pos;
      continue;
    }
    ObjPtr obj = MakeObj();
    if (StartsNumber(c)) {
      const std::size_t start = pos;
      while (pos < view.size && IsRegular(view.data[pos])) ++pos;
      obj->type = ObjType::Number;
      obj->number = ParseNumberToken(view.data + start, view.data + pos);
      return obj;
    }
    const std::size_t start = pos;
    while (pos < view.size && IsRegular(view.data[pos])) ++pos;
    const std::string_view word(reinterpret_cast<const char*>(view.data + start), pos - start);
    // Only the exact words true, false and null are special; every other word, operators such as
    // "re" or "Tj" included, becomes a Keyword holding its bytes.
    if (word == "true" || word == "false") {
      obj->type = ObjType::Bool;
      obj->boolean = word == "true";
    } else if (word == "null") {
      obj->type = ObjType::Null;
    } else {
      obj->type = ObjType::Keyword;
      obj->text.assign(word);
    }
    return obj;
  }
}

ObjPtr ParseValue(const ByteView& view, std::size_t& pos, int depth) {
  ObjPtr first = ParseObject(view, pos, depth);
  // Only a Number can start a reference, so any other object returns at once.
  if (!first || first->type != ObjType::Number) return first;
  const std::size_t afterFirst = pos;
  // Look ahead for "gen R". Only a number can be the generation and only the
  // word R can follow it, so nothing else is parsed here: a full parse of an
  // array or dictionary as look-ahead would be read again after it, and nested
  // ones would cost twice per level.
  std::size_t p = pos;
  SkipToObject(view, p);
  if (depth <= kMaxParseDepth && p < view.size && StartsNumber(view.data[p])) {
    ObjPtr second = ParseObject(view, p, depth);
    // Both numbers must be non-negative and below 1e9, so the int32 casts below cannot overflow.
    auto inRange = [](double v) { return v >= 0 && v < 1000000000.0; };
    if (second && inRange(first->number) && inRange(second->number)) {
      SkipToObject(view, p);
      // The R must stand alone: "1 0 Rx" is not a reference.
      if (p < view.size && view.data[p] == 'R' && (p + 1 >= view.size || !IsRegular(view.data[p + 1]))) {
        ObjPtr ref = MakeObj();
        ref->type = ObjType::Ref;
        ref->refNum = static_cast<std::int32_t>(first->number);
        ref->refGen = static_cast<std::int32_t>(second->number);
        // pos moves only on success, to just past the R.
        pos = p + 1;
        return ref;
      }
    }
  }
  // Not a reference: the position goes back to just after the first number, so in "3 0 obj" the
  // next call reads the 0 again.
  pos = afterFirst;
  return first;
}

}  // namespace pdfink
