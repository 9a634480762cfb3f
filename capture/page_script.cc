/*
 * Fills the values slot of a page script and builds the literals that go into it: escaped strings,
 * string arrays and numbers written without regard to locale.
 */
#include "capture/page_script.h"

#include <cstring>
#include <locale>
#include <sstream>

#include "common/text.h"

const char* const kWebElementLinkPrefix = "https://vtrx-element.invalid/";
const char* const kBookmarkLinkPrefix = "https://vtrx-bookmark.invalid/";
const char* const kContentEndLinkPrefix = "https://vtrx-content-end.invalid/";

std::string FillPageScript(const char* script, const std::string& valuesJson) {
  static const char kOpen[] = "/*@values*/";
  static const char kClose[] = "/*@end*/";
  std::string text = script;
  const size_t open = text.find(kOpen);
  const size_t close = open == std::string::npos ? open : text.find(kClose, open);
  // Every embedded script has its markers; a script without them runs with its defaults.
  if (close == std::string::npos) return text;
  const size_t start = open + std::strlen(kOpen);
  return text.replace(start, close - start, valuesJson);
}

std::string JsString(const std::string& text) { return "\"" + JsonEscape(text) + "\""; }

std::string JsStringArray(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ",";
    out += JsString(items[i]);
  }
  return out + "]";
}

std::string StreamNumber(double value) {
  std::ostringstream out;
  // The classic locale keeps the decimal point a ".", so 0.5 gives "0.5" even where the host's
  // locale would write "0,5".
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}
