#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cef/src/json_convert.h"
#include "include/cef_parser.h"

namespace cefimpl {

namespace {

// The four hexadecimal digits at p as a number, or -1.
int Hex4(const char* p, size_t n) {
  if (n < 4) return -1;
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = p[i];
    int d = -1;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// The length of the well-formed UTF-8 sequence at p, or 0.
size_t Utf8Length(const unsigned char* p, size_t n) {
  auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < n && p[i] >= lo && p[i] <= hi;
  };
  const unsigned char c = p[0];
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  // No overlong forms, no surrogates, nothing above U+10FFFF.
  if (c >= 0xE0 && c <= 0xEF) return cont(1, c == 0xE0 ? 0xA0 : 0x80, c == 0xED ? 0x9F : 0xBF) && cont(2) ? 3 : 0;
  if (c >= 0xF0 && c <= 0xF4)
    return cont(1, c == 0xF0 ? 0x90 : 0x80, c == 0xF4 ? 0x8F : 0xBF) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// Whether any of the eight bytes of w ends a run of plain string text: a quote, a
// backslash, a control character or a byte of a multi-byte sequence.
bool EndsPlainRun(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  const auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  const uint64_t below_space = (w - kOnes * 0x20) & ~w & kHigh;
  return ((w & kHigh) | below_space | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\'))) != 0;
}

// Steps over the string whose opening quote is at p[*at]; false when it is not a JSON
// string. Sets *repair when RepairJsonStrings would change it.
bool ScanString(const char* p, size_t n, size_t* at, bool* repair) {
  size_t i = *at + 1;
  for (;;) {
    // Long runs of plain text (base64 data, page text) pass eight bytes at a time.
    uint64_t w;
    while (i + 8 <= n && (std::memcpy(&w, p + i, 8), !EndsPlainRun(w))) i += 8;
    if (i >= n) return false;
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (c == '"') {
      *at = i + 1;
      return true;
    }
    if (c == '\\') {
      if (i + 1 >= n) return false;
      const char e = p[i + 1];
      if (e != 'u') {
        if (!std::strchr("\"\\/bfnrt", e) || e == '\0') return false;
        i += 2;
        continue;
      }
      const int unit = Hex4(p + i + 2, n - i - 2);
      if (unit < 0) return false;
      if (unit >= 0xD800 && unit <= 0xDFFF) {
        // The same test as RepairJsonStrings: a pair passes, anything else is unpaired.
        const int next =
            unit <= 0xDBFF && i + 7 < n && p[i + 6] == '\\' && p[i + 7] == 'u' ? Hex4(p + i + 8, n - i - 8) : -1;
        if (next >= 0xDC00 && next <= 0xDFFF) {
          i += 12;
          continue;
        }
        *repair = true;
      }
      i += 6;
    } else if (c < 0x20) {
      return false;
    } else if (c < 0x80) {
      ++i;
    } else if (const size_t len = Utf8Length(reinterpret_cast<const unsigned char*>(p) + i, n - i)) {
      i += len;
    } else {
      *repair = true;
      ++i;
    }
  }
}

// Steps over a number. False too for one that might not fit a double (a long one, or one
// with a large exponent): those are left to the reader, which decides them.
bool ScanNumber(const char* p, size_t n, size_t* at) {
  size_t i = *at;
  const auto digits = [&] {
    const size_t from = i;
    while (i < n && p[i] >= '0' && p[i] <= '9') ++i;
    return i - from;
  };
  if (p[i] == '-') ++i;
  if (i < n && p[i] == '0')
    ++i;
  else if (digits() == 0)
    return false;
  if (i < n && p[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  }
  if (i < n && (p[i] == 'e' || p[i] == 'E')) {
    ++i;
    if (i < n && (p[i] == '+' || p[i] == '-')) ++i;
    const size_t exponent = digits();
    if (exponent == 0 || exponent > 2) return false;
  }
  if (i - *at > 32) return false;
  *at = i;
  return true;
}

// Where byte offset `at` lies, for a message that names no content.
std::string SyntaxError(const char* p, size_t n, size_t at) {
  at = std::min(at, n);
  size_t line = 1, column = 1;
  for (size_t i = 0; i + 1 < at; ++i) {
    if (p[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "JSON syntax error at line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Whether arrays and objects nest more than max_depth levels deep anywhere in a JSON text.
bool NestsDeeper(const char* p, size_t n, int max_depth) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < n; ++i) {
    const char c = p[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

nlohmann::json ParseBounded(const char* p, size_t n, int max_depth, bool* too_deep, std::string* error) {
  // The parser keeps its own nesting on the heap; the recursive code that gets
  // its values must not see the deep ones. A parse that cuts them is slower,
  // so a scan tells first whether there are any.
  nlohmann::json::parser_callback_t prune = nullptr;
  if (NestsDeeper(p, n, max_depth)) {
    using Event = nlohmann::json::parse_event_t;
    prune = [=](int depth, Event event, nlohmann::json&) {
      if ((event == Event::object_start || event == Event::array_start) && depth >= max_depth) {
        *too_deep = true;
        return false;
      }
      return true;
    };
  }
  if (!error) return nlohmann::json::parse(p, p + n, prune, false);
  try {
    return nlohmann::json::parse(p, p + n, prune);
  } catch (const nlohmann::json::parse_error& e) {
    *error = SyntaxError(p, n, e.byte);
  } catch (const nlohmann::json::out_of_range&) {
    *error = "JSON number out of range";  // 1e999
  }
  return nlohmann::json(nlohmann::json::value_t::discarded);
}

}  // namespace

bool RepairJsonStrings(const char* p, size_t n, std::string* out) {
  size_t copied = 0;
  auto replace = [&](size_t at, size_t len, const char* with) {
    out->append(p + copied, at - copied);
    out->append(with);
    copied = at + len;
  };
  bool in_string = false;
  for (size_t i = 0; i < n;) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (c == '"') {
      in_string = !in_string;
      ++i;
    } else if (!in_string || (c < 0x80 && c != '\\')) {
      ++i;
    } else if (c == '\\') {
      const int unit = i + 1 < n && p[i + 1] == 'u' ? Hex4(p + i + 2, n - i - 2) : -1;
      if (unit < 0xD800 || unit > 0xDFFF) {
        i += 2;  // any other escape
        continue;
      }
      const int next =
          unit <= 0xDBFF && i + 7 < n && p[i + 6] == '\\' && p[i + 7] == 'u' ? Hex4(p + i + 8, n - i - 8) : -1;
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 12;
        continue;
      }
      replace(i, 6, "\\ufffd");
      i += 6;
    } else if (const size_t len = Utf8Length(reinterpret_cast<const unsigned char*>(p) + i, n - i)) {
      i += len;
    } else {
      replace(i, 1, "\xEF\xBF\xBD");
      ++i;
    }
  }
  if (copied == 0) return false;
  out->append(p + copied, n - copied);
  return true;
}

JsonSpan ScanJsonValue(const char* p, size_t n, int max_depth) {
  JsonSpan span;
  std::vector<bool> in_object;  // the open arrays and objects, innermost last
  size_t i = 0;
  const auto skip_space = [&] {
    while (i < n && (p[i] == ' ' || p[i] == '\t' || p[i] == '\n' || p[i] == '\r')) ++i;
  };
  const auto name = [&] {  // a member's name and its colon
    skip_space();
    if (i >= n || p[i] != '"' || !ScanString(p, n, &i, &span.needs_repair)) return false;
    skip_space();
    if (i >= n || p[i] != ':') return false;
    ++i;
    return true;
  };
  const auto literal = [&](const char* word) {
    const size_t len = std::strlen(word);
    if (n - i < len || std::memcmp(p + i, word, len) != 0) return false;
    i += len;
    return true;
  };
  for (;;) {
    // A value starts here.
    skip_space();
    if (i >= n) return span;
    const char c = p[i];
    if (c == '{' || c == '[') {
      if (in_object.size() >= static_cast<size_t>(max_depth)) return span;
      in_object.push_back(c == '{');
      ++i;
      skip_space();
      if (i >= n || p[i] != (c == '{' ? '}' : ']')) {
        if (c == '{' && !name()) return span;
        continue;
      }
      in_object.pop_back();
      ++i;
    } else if (c == '"') {
      if (!ScanString(p, n, &i, &span.needs_repair)) return span;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      if (!ScanNumber(p, n, &i)) return span;
    } else if (!literal("true") && !literal("false") && !literal("null")) {
      return span;
    }
    // After a value: the next one of its array or object, their ends, or the end of it all.
    for (;;) {
      if (in_object.empty()) {
        span.end = i;
        span.valid = true;
        return span;
      }
      skip_space();
      if (i >= n) return span;
      if (p[i] == ',') {
        ++i;
        if (in_object.back() && !name()) return span;
        break;
      }
      if (p[i] != (in_object.back() ? '}' : ']')) return span;
      in_object.pop_back();
      ++i;
    }
  }
}

nlohmann::json ReadJson(const char* data, size_t size, int max_depth, bool lenient, bool* too_deep,
                        std::string* error) {
  *too_deep = false;
  nlohmann::json j = ParseBounded(data, size, max_depth, too_deep, error);
  std::string repaired;
  if (j.is_discarded() && lenient && RepairJsonStrings(data, size, &repaired)) {
    *too_deep = false;
    if (error) error->clear();
    j = ParseBounded(repaired.data(), repaired.size(), max_depth, too_deep, error);
  }
  return j;
}

CefRefPtr<CefValue> ValueFromJson(const nlohmann::json& j) {
  CefRefPtr<CefValue> v = CefValue::Create();
  switch (j.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      v->SetNull();
      break;
    case nlohmann::json::value_t::boolean:
      v->SetBool(j.get<bool>());
      break;
    case nlohmann::json::value_t::number_integer: {
      int64_t n = j.get<int64_t>();
      if (n >= INT_MIN && n <= INT_MAX)
        v->SetInt(static_cast<int>(n));
      else
        v->SetDouble(static_cast<double>(n));
      break;
    }
    case nlohmann::json::value_t::number_unsigned: {
      uint64_t n = j.get<uint64_t>();
      if (n <= static_cast<uint64_t>(INT_MAX))
        v->SetInt(static_cast<int>(n));
      else
        v->SetDouble(static_cast<double>(n));
      break;
    }
    case nlohmann::json::value_t::number_float:
      v->SetDouble(j.get<double>());
      break;
    case nlohmann::json::value_t::string:
      v->SetString(j.get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::object:
      v->SetDictionary(DictionaryFromJson(j));
      break;
    case nlohmann::json::value_t::array: {
      CefRefPtr<CefListValue> l = CefListValue::Create();
      size_t i = 0;
      for (const auto& item : j) l->SetValue(i++, ValueFromJson(item));
      v->SetList(l);
      break;
    }
    case nlohmann::json::value_t::binary:
      v->SetNull();
      break;
  }
  return v;
}

CefRefPtr<CefDictionaryValue> DictionaryFromJson(const nlohmann::json& j) {
  CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
  if (!j.is_object()) return d;
  for (auto it = j.begin(); it != j.end(); ++it) d->SetValue(it.key(), ValueFromJson(it.value()));
  return d;
}

nlohmann::json JsonFromValue(CefRefPtr<CefValue> v) {
  if (!v) return nullptr;
  switch (v->GetType()) {
    case VTYPE_BOOL:
      return v->GetBool();
    case VTYPE_INT:
      return v->GetInt();
    case VTYPE_DOUBLE:
      return v->GetDouble();
    case VTYPE_STRING:
      return v->GetString().ToString();
    case VTYPE_DICTIONARY:
      return JsonFromDictionary(v->GetDictionary());
    case VTYPE_LIST: {
      nlohmann::json a = nlohmann::json::array();
      CefRefPtr<CefListValue> l = v->GetList();
      for (size_t i = 0; i < l->GetSize(); ++i) a.push_back(JsonFromValue(l->GetValue(i)));
      return a;
    }
    default:
      return nullptr;
  }
}

nlohmann::json JsonFromDictionary(CefRefPtr<CefDictionaryValue> d) {
  nlohmann::json o = nlohmann::json::object();
  if (!d) return o;
  CefDictionaryValue::KeyList keys;
  d->GetKeys(keys);
  for (const auto& k : keys) o[k.ToString()] = JsonFromValue(d->GetValue(k));
  return o;
}

std::string DumpJson(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// Builds the values as the parser reads them, without a document of its own in between: a
// large answer (a page's layout tree) is read in half the time and memory.
class ValueBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  CefRefPtr<CefValue> result;

  bool null() override { return Add(CefValue::Create()); }
  bool boolean(bool b) override {
    CefRefPtr<CefValue> v = CefValue::Create();
    v->SetBool(b);
    return Add(v);
  }
  bool number_integer(number_integer_t n) override {
    CefRefPtr<CefValue> v = CefValue::Create();
    if (n >= INT_MIN && n <= INT_MAX)
      v->SetInt(static_cast<int>(n));
    else
      v->SetDouble(static_cast<double>(n));
    return Add(v);
  }
  bool number_unsigned(number_unsigned_t n) override {
    CefRefPtr<CefValue> v = CefValue::Create();
    if (n <= static_cast<uint64_t>(INT_MAX))
      v->SetInt(static_cast<int>(n));
    else
      v->SetDouble(static_cast<double>(n));
    return Add(v);
  }
  bool number_float(number_float_t d, const string_t&) override {
    CefRefPtr<CefValue> v = CefValue::Create();
    v->SetDouble(d);
    return Add(v);
  }
  bool string(string_t& s) override {
    CefRefPtr<CefValue> v = CefValue::Create();
    v->SetString(s);
    return Add(v);
  }
  bool binary(binary_t&) override { return Add(CefValue::Create()); }
  bool start_object(std::size_t) override {
    CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
    CefRefPtr<CefValue> v = CefValue::Create();
    v->SetDictionary(d);
    if (!Add(v)) return false;
    open_.push_back({v, nullptr, d, std::string()});
    return true;
  }
  bool key(string_t& k) override {
    open_.back().key = k;
    return true;
  }
  bool end_object() override {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    CefRefPtr<CefListValue> l = CefListValue::Create();
    CefRefPtr<CefValue> v = CefValue::Create();
    v->SetList(l);
    if (!Add(v)) return false;
    open_.push_back({v, l, nullptr, std::string()});
    return true;
  }
  bool end_array() override {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  struct Open {
    CefRefPtr<CefValue> value;
    CefRefPtr<CefListValue> list;
    CefRefPtr<CefDictionaryValue> dict;
    std::string key;
  };

  bool Add(CefRefPtr<CefValue> v) {
    if (open_.empty()) {
      result = v;
      return true;
    }
    Open& at = open_.back();
    if (at.list) return at.list->SetValue(at.list->GetSize(), v);
    return at.dict->SetValue(at.key, v);
  }

  std::vector<Open> open_;
};

}  // namespace

}  // namespace cefimpl

CefRefPtr<CefValue> CefParseJSON(const void* json, size_t json_size, cef_json_parser_options_t options) {
  const char* p = static_cast<const char*>(json);
  // Chromium's reader refuses what nests deeper than it reads.
  if (cefimpl::NestsDeeper(p, json_size, cefimpl::kMaxJsonDepth)) return nullptr;
  cefimpl::ValueBuilder builder;
  bool read = false;
  try {
    read = nlohmann::json::sax_parse(p, p + json_size, &builder, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception&) {
    read = false;
  }
  return read ? builder.result : nullptr;
}

CefRefPtr<CefValue> CefParseJSON(const CefString& json_string, cef_json_parser_options_t options) {
  const std::string& s = json_string.utf8();
  return CefParseJSON(s.data(), s.size(), options);
}

CefRefPtr<CefValue> CefParseJSONAndReturnError(const CefString& json_string, cef_json_parser_options_t options,
                                               CefString& error_msg_out) {
  const std::string& s = json_string.utf8();
  bool too_deep = false;
  std::string error;
  nlohmann::json j = cefimpl::ReadJson(s.data(), s.size(), cefimpl::kMaxJsonDepth, false, &too_deep, &error);
  if (error.empty() && too_deep)
    error = "JSON nested deeper than " + std::to_string(cefimpl::kMaxJsonDepth) + " levels";
  error_msg_out = error;
  if (!error.empty()) return nullptr;
  return cefimpl::ValueFromJson(j);
}

CefString CefWriteJSON(CefRefPtr<CefValue> node, cef_json_writer_options_t options) {
  if (!node) return CefString();
  nlohmann::json j = cefimpl::JsonFromValue(node);
  if (options & JSON_WRITER_PRETTY_PRINT)
    return j.dump(3, ' ', false, nlohmann::json::error_handler_t::replace);
  return cefimpl::DumpJson(j);
}

static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

CefString CefBase64Encode(const void* data, size_t data_size) {
  const unsigned char* in = static_cast<const unsigned char*>(data);
  std::string out;
  out.reserve((data_size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < data_size; i += 3) {
    uint32_t n = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    out += kB64[n >> 18];
    out += kB64[(n >> 12) & 63];
    out += kB64[(n >> 6) & 63];
    out += kB64[n & 63];
  }
  if (i < data_size) {
    uint32_t n = in[i] << 16;
    if (i + 1 < data_size) n |= in[i + 1] << 8;
    out += kB64[n >> 18];
    out += kB64[(n >> 12) & 63];
    out += (i + 1 < data_size) ? kB64[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string CefBase64DecodeToString(const CefString& data) {
  static const auto table = [] {
    std::array<int8_t, 256> t;
    t.fill(-1);
    for (int k = 0; k < 64; ++k) t[static_cast<unsigned char>(kB64[k])] = static_cast<int8_t>(k);
    return t;
  }();
  const std::string& s = data.utf8();
  std::string out;
  out.reserve(s.size() / 4 * 3);
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : s) {
    if (c == '=') break;
    int8_t v = table[c];
    if (v < 0) return std::string();
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}
