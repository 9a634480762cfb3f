// JSON, URL and Base64 helpers with CEF's names.
#pragma once

#include "include/cef_values.h"

// Parses RFC 8259 JSON. An integer literal that fits a 32-bit int becomes an
// int, every other number a double. Null on any error.
CefRefPtr<CefValue> CefParseJSON(const CefString& json_string, cef_json_parser_options_t options);
CefRefPtr<CefValue> CefParseJSON(const void* json, size_t json_size, cef_json_parser_options_t options);
// As above, with the error text of a failed parse.
CefRefPtr<CefValue> CefParseJSONAndReturnError(const CefString& json_string,
                                               cef_json_parser_options_t options,
                                               CefString& error_msg_out);
CefString CefWriteJSON(CefRefPtr<CefValue> node, cef_json_writer_options_t options);

// The parts of a parsed URL, in their canonical form.
struct CefURLParts {
  CefString spec;  // the whole canonical URL
  CefString scheme;
  CefString username;
  CefString password;
  CefString host;
  CefString port;  // empty when the URL gives none or gives the scheme's default
  CefString origin;
  CefString path;
  CefString query;
  CefString fragment;
};

// Parses and canonicalises a URL; false when it is not a valid absolute URL.
bool CefParseURL(const CefString& url, CefURLParts& parts);

CefString CefBase64Encode(const void* data, size_t data_size);
// Decodes standard Base64 (padding optional); an empty string on bad input.
std::string CefBase64DecodeToString(const CefString& data);
