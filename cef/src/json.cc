#include <array>
#include <climits>
#include <cmath>

#include "cef/src/json_convert.h"
#include "include/cef_parser.h"

namespace cefimpl {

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

}  // namespace cefimpl

CefRefPtr<CefValue> CefParseJSON(const void* json, size_t json_size, cef_json_parser_options_t options) {
  const char* p = static_cast<const char*>(json);
  nlohmann::json j = nlohmann::json::parse(p, p + json_size, nullptr, false);
  if (j.is_discarded()) return nullptr;
  return cefimpl::ValueFromJson(j);
}

CefRefPtr<CefValue> CefParseJSON(const CefString& json_string, cef_json_parser_options_t options) {
  const std::string& s = json_string.utf8();
  return CefParseJSON(s.data(), s.size(), options);
}

CefRefPtr<CefValue> CefParseJSONAndReturnError(const CefString& json_string, cef_json_parser_options_t options,
                                               CefString& error_msg_out) {
  try {
    nlohmann::json j = nlohmann::json::parse(json_string.utf8());
    error_msg_out.clear();
    return cefimpl::ValueFromJson(j);
  } catch (const std::exception& e) {
    error_msg_out = e.what();
    return nullptr;
  }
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
