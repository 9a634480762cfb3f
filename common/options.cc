/*
 * Turns a configuration object and command-line arguments into a ConversionSettings record.
 * ApplyConfigObject reads each key through typed readers that treat a wrong JSON type as absent.
 * Numbers and strings then keep their current values, while boolean keys other than verbose fall
 * back to fixed defaults. ApplyCommandLineOption matches one argument against tables of flags and
 * prefixes and writes through member pointers, so options applied after the file override it. Bad
 * numbers and unknown paper names are logged with a "[main] " tag and leave the setting unchanged.
 */
#include "common/options.h"

#include <cmath>
#include <cwctype>
#include <limits>

#include "common/logging.h"
#include "common/text.h"

// Sizes are in points, width then height, so Ledger is Letter11x17 turned sideways. Lookup is
// exact and case-sensitive.
const std::map<std::wstring, PaperSize> PaperSizes = {
    {L"Letter", {612, 792}},      {L"Note", {540, 720}},         {L"Legal", {612, 1008}},
    {L"A0", {2380, 3368}},        {L"A1", {1684, 2380}},         {L"A2", {1190, 1684}},
    {L"A3", {842, 1190}},         {L"A4", {595, 842}},           {L"A5", {421, 595}},
    {L"A6", {297, 421}},          {L"A7", {210, 297}},           {L"A8", {148, 210}},
    {L"A9", {105, 148}},          {L"A10", {74, 105}},           {L"B0", {2836, 4008}},
    {L"B1", {2004, 2836}},        {L"B2", {1418, 2004}},         {L"B3", {1002, 1418}},
    {L"B4", {709, 1002}},         {L"B5", {501, 709}},           {L"Flsa", {612, 936}},
    {L"HalfLetter", {396, 612}},  {L"Letter11x17", {792, 1224}}, {L"Ledger", {1224, 792}},
    {L"ArchE", {2592, 3456}},     {L"ArchD", {1728, 2592}},      {L"ArchC", {1296, 1728}},
    {L"ArchB", {864, 1296}},      {L"ArchA", {648, 864}},
};

namespace {

// Appended right after the offending name in both unknown-size messages, hence the leading period.
constexpr const char* kValidPaperSizes =
    ". Valid: Letter, Note, Legal, A0-A10, B0-B5, ArchA-E, Flsa, HalfLetter, Letter11x17, Ledger";

// rfind from position 0 tests only a match at the start: "--margin=5" matches "--margin=", but
// "--margin-top=5" does not.
bool StartsWith(const std::wstring& arg, const wchar_t* prefix) { return arg.rfind(prefix, 0) == 0; }

// The value after a matched prefix; valid tells whether it parsed.
template <class T, class Parse>
bool ArgNumber(const std::wstring& arg, const wchar_t* prefix, T& out, bool* valid, Parse parse) {
  // A non-matching prefix returns false without touching out or *valid, so the caller can try its
  // next option.
  if (!StartsWith(arg, prefix)) return false;
  const std::wstring prefix_text(prefix);
  T value{};
  // Parsing into a temporary keeps out unchanged when the text fails to parse.
  const bool ok = parse(WideToUtf8(arg.substr(prefix_text.size())), &value);
  if (ok)
    out = value;
  else
    LogError("[main] Invalid value for " + WideToUtf8(prefix_text));
  // Returns true for a matched prefix even when the number is bad, so the argument still counts as
  // handled.
  if (valid) *valid = ok;
  return true;
}

void ReadList(CefRefPtr<CefDictionaryValue> dict, const char* key, std::vector<std::string>& out) {
  // A key of another type leaves out alone. Items are appended and non-strings skipped, so ["a",
  // 1, "b"] adds a and b.
  if (dict->GetType(key) != VTYPE_LIST) return;
  CefRefPtr<CefListValue> list = dict->GetList(key);
  for (size_t i = 0; i < list->GetSize(); ++i)
    if (list->GetType(i) == VTYPE_STRING) out.push_back(list->GetString(i).ToString());
}

void ReadMap(CefRefPtr<CefDictionaryValue> dict, const char* key, std::map<std::string, std::string>& out) {
  if (dict->GetType(key) != VTYPE_DICTIONARY) return;
  CefRefPtr<CefDictionaryValue> object = dict->GetDictionary(key);
  CefDictionaryValue::KeyList names;
  object->GetKeys(names);
  // Entries with an existing name are overwritten, and entries already in out stay.
  for (const auto& name : names)
    if (object->GetType(name) == VTYPE_STRING) out[name.ToString()] = object->GetString(name).ToString();
}

// String keys replace the current value only with a non-empty string.
void ReadString(CefRefPtr<CefDictionaryValue> dict, const char* key, std::string& out) {
  // An empty string in the file therefore cannot clear a default such as mediaType "screen".
  std::string value = GetStringOr(dict, key);
  if (!value.empty()) out = std::move(value);
}

// A view size in whole pixels as given, also beyond the int range: the range check
// refuses it naming that value, where an absent key would leave the default in place.
double GetViewSizeOr(CefRefPtr<CefDictionaryValue> dict, const char* key, double fallback) {
  // Truncates toward zero: 1024.9 gives 1024, and -3.7 gives -3.
  return std::trunc(GetDoubleOr(dict, key, fallback));
}

void SetPaper(ConversionSettings& s, const PaperSize& size) {
  s.paperWidth = size.width;
  s.paperHeight = size.height;
}

}  // namespace

double GetDoubleOr(CefRefPtr<CefDictionaryValue> dict, const char* key, double fallback) {
  const cef_value_type_t type = dict->GetType(key);
  // An integer is widened, so paperWidth 600 and 600.0 read the same.
  if (type == VTYPE_DOUBLE) return dict->GetDouble(key);
  if (type == VTYPE_INT) return dict->GetInt(key);
  return fallback;
}

int GetIntOr(CefRefPtr<CefDictionaryValue> dict, const char* key, int fallback) {
  const cef_value_type_t type = dict->GetType(key);
  if (type == VTYPE_INT) return dict->GetInt(key);
  if (type == VTYPE_DOUBLE) {
    // Truncation comes before the range check, so 2147483647.9 becomes 2147483647 and is kept,
    // while 2147483648.0 falls back.
    const double value = std::trunc(dict->GetDouble(key));
    // Converting a value outside the int range is undefined; such a number counts as absent.
    if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
      return static_cast<int>(value);
  }
  return fallback;
}

bool GetBoolOr(CefRefPtr<CefDictionaryValue> dict, const char* key, bool fallback) {
  // An integer 0 or 1 is not a boolean here and gives the fallback.
  return dict->GetType(key) == VTYPE_BOOL ? dict->GetBool(key) : fallback;
}

std::string GetStringOr(CefRefPtr<CefDictionaryValue> dict, const char* key) {
  // Any non-string type yields an empty string, which callers treat as absent.
  return dict->GetType(key) == VTYPE_STRING ? dict->GetString(key).ToString() : std::string();
}

bool ArgString(const std::wstring& arg, const wchar_t* prefix, std::string& out) {
  if (!StartsWith(arg, prefix)) return false;
  // The value may be empty: "--username=" sets an empty string, which the file's ReadString never
  // does.
  out = WideToUtf8(arg.substr(std::wstring(prefix).size()));
  return true;
}

bool ArgDouble(const std::wstring& arg, const wchar_t* prefix, double& out) {
  // No valid pointer is passed, so a bad number is only logged.
  return ArgNumber(arg, prefix, out, nullptr, TryParseDouble);
}

bool ArgInt(const std::wstring& arg, const wchar_t* prefix, int& out) {
  return ArgNumber(arg, prefix, out, nullptr, TryParseInt);
}

bool EndsWithJson(const std::wstring& arg) {
  // Exactly ".json" is refused, since a name must come before the extension.
  if (arg.size() <= 5) return false;
  std::wstring tail = arg.substr(arg.size() - 5);
  // Only the tail is lower-cased, so "data.JSON" matches.
  for (wchar_t& c : tail) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return tail == L".json";
}

void ApplyConfigObject(CefRefPtr<CefDictionaryValue> d, ConversionSettings& s) {
  ReadString(d, "url", s.url);
  // The path is held as wide text. As with the string keys, an empty value keeps the previous
  // path.
  if (std::string output = GetStringOr(d, "output"); !output.empty()) s.outputPath = Utf8ToWide(output);
  // HasKey decides, not the type: a present non-boolean verbose value turns verbose off.
  if (d->HasKey("verbose")) g_verbose = GetBoolOr(d, "verbose", false);
  // Integer keys fall back to the current value, so absent keys keep it; navigationTimeout 12.9
  // gives 12.
  s.navigationTimeout = GetIntOr(d, "navigationTimeout", s.navigationTimeout);
  s.printTimeout = GetIntOr(d, "printTimeout", s.printTimeout);
  s.conversionDelay = GetIntOr(d, "conversionDelay", s.conversionDelay);
  s.viewportWidth = GetViewSizeOr(d, "viewportWidth", s.viewportWidth);
  s.viewportHeight = GetViewSizeOr(d, "viewportHeight", s.viewportHeight);
  ReadString(d, "mediaType", s.mediaType);
  // Boolean keys use fixed fallbacks rather than the current value, so applying an object without
  // the key resets it, e.g. enableJavascript back to true.
  s.ignoreSslErrors = GetBoolOr(d, "ignoreSslErrors", false);
  s.enableJavascript = GetBoolOr(d, "enableJavascript", true);
  s.webGlEnabled = GetBoolOr(d, "webGlEnabled", true);
  // The name is widened before lookup. An unknown one is logged and the previous paper stays.
  if (std::string name = GetStringOr(d, "paperSize"); !name.empty()) {
    auto it = PaperSizes.find(Utf8ToWide(name));
    if (it != PaperSizes.end())
      SetPaper(s, it->second);
    else
      LogError("[main] Unknown paperSize in config: " + name + kValidPaperSizes);
  }
  // Explicit sizes win over the name.
  s.paperWidth = GetDoubleOr(d, "paperWidth", s.paperWidth);
  s.paperHeight = GetDoubleOr(d, "paperHeight", s.paperHeight);
  // A present non-number margin sets all four sides to zero through the 0 fallback.
  if (d->HasKey("margin")) {
    const double margin = GetDoubleOr(d, "margin", 0);
    s.marginTop = s.marginBottom = s.marginLeft = s.marginRight = margin;
  }
  // Side keys win over "margin".
  s.marginTop = GetDoubleOr(d, "marginTop", s.marginTop);
  s.marginBottom = GetDoubleOr(d, "marginBottom", s.marginBottom);
  s.marginLeft = GetDoubleOr(d, "marginLeft", s.marginLeft);
  s.marginRight = GetDoubleOr(d, "marginRight", s.marginRight);
  // Only the orientation is recorded; the paper sides are not swapped here.
  s.landscape = GetBoolOr(d, "landscape", false);
  s.printBackground = GetBoolOr(d, "printBackground", true);
  // scale is read as an int, so 1.5 becomes 1.
  s.scale = GetIntOr(d, "scale", s.scale);
  s.displayHeaderFooter = GetBoolOr(d, "displayHeaderFooter", false);
  s.tagged = GetBoolOr(d, "tagged", false);
  s.allowPdfCut = GetBoolOr(d, "allowPdfCut", true);
  s.contentEndMarker = GetBoolOr(d, "contentEndMarker", false);
  s.contentEndInk = GetBoolOr(d, "contentEndInk", false);
  s.firstPageAvailableHeight = GetDoubleOr(d, "firstPageAvailableHeight", s.firstPageAvailableHeight);
  s.fitWideContent = GetBoolOr(d, "fitWideContent", false);
  ReadString(d, "htmlString", s.htmlString);
  ReadString(d, "baseUrl", s.baseUrl);
  s.buildParseInfo = GetBoolOr(d, "buildParseInfo", false);
  ReadList(d, "webElementsSelectors", s.webElementsSelectors);
  ReadString(d, "outputJsonFile", s.outputJsonFile);
  // elementsFile is read only when outputJsonFile is still empty, so outputJsonFile wins when both
  // are given.
  if (s.outputJsonFile.empty()) ReadString(d, "elementsFile", s.outputJsonFile);
  s.startupModeManual = GetBoolOr(d, "startupModeManual", false);
  ReadString(d, "startupScript", s.startupScript);
  ReadString(d, "postLoadingScript", s.postLoadingScript);
  s.postLoadingScriptDelayAfter = GetIntOr(d, "postLoadingScriptDelayAfter", s.postLoadingScriptDelayAfter);
  ReadString(d, "customCSS", s.customCSS);
  ReadList(d, "clickElementsSelectors", s.clickElementsSelectors);
  s.clickElementsDelayBefore = GetIntOr(d, "clickElementsDelayBefore", s.clickElementsDelayBefore);
  s.clickElementsDelayAfter = GetIntOr(d, "clickElementsDelayAfter", s.clickElementsDelayAfter);
  ReadList(d, "hiddenWebElementsSelectors", s.hiddenWebElementsSelectors);
  ReadList(d, "pdfBookmarkOptionsSelectors", s.pdfBookmarkOptionsSelectors);
  ReadString(d, "outputFormat", s.outputFormat);
  ReadString(d, "proxyHostName", s.proxyHostName);
  ReadString(d, "proxyUsername", s.proxyUsername);
  ReadString(d, "proxyPassword", s.proxyPassword);
  ReadString(d, "username", s.username);
  ReadString(d, "password", s.password);
  ReadString(d, "loginPage", s.loginPage);
  ReadString(d, "loginUsernameSelector", s.loginUsernameSelector);
  ReadString(d, "loginPasswordSelector", s.loginPasswordSelector);
  ReadString(d, "loginSubmitSelector", s.loginSubmitSelector);
  ReadString(d, "loginUsername", s.loginUsername);
  ReadString(d, "loginPassword", s.loginPassword);
  s.loginDelayBefore = GetIntOr(d, "loginDelayBefore", s.loginDelayBefore);
  s.loginDelayAfter = GetIntOr(d, "loginDelayAfter", s.loginDelayAfter);
  // Map keys merge into the existing maps rather than replacing them.
  ReadMap(d, "httpRequestHeaders", s.httpRequestHeaders);
  s.persistentHttpRequestHeaders = GetBoolOr(d, "persistentHttpRequestHeaders", false);
  ReadMap(d, "httpRequestCookies", s.httpRequestCookies);
  ReadMap(d, "httpPostFields", s.httpPostFields);
  s.allowInsecureContent = GetBoolOr(d, "allowInsecureContent", false);
  s.localFilesEnabled = GetBoolOr(d, "localFilesEnabled", true);
  s.localhostEnabled = GetBoolOr(d, "localhostEnabled", true);
  s.enableOfflineMode = GetBoolOr(d, "enableOfflineMode", false);
  s.renderOnTimeout = GetBoolOr(d, "renderOnTimeout", false);
  s.lazyImagesLoadingEnabled = GetBoolOr(d, "lazyImagesLoadingEnabled", true);
  s.lazyImagesLoadingDelay = GetIntOr(d, "lazyImagesLoadingDelay", s.lazyImagesLoadingDelay);
  s.directNavigation = GetBoolOr(d, "directNavigation", true);
  ReadString(d, "httpCache", s.httpCache);
  ReadString(d, "windowStatus", s.windowStatus);
  ReadString(d, "pageRanges", s.pageRanges);
  ReadString(d, "visibleWebElementSelector", s.visibleWebElementSelector);
}

// Flags are matched exactly and value options by prefix, in table order, and the first match ends
// the search.
bool ApplyCommandLineOption(const std::wstring& arg, ConversionSettings& s) {
  struct Flag {
    const wchar_t* name;
    bool ConversionSettings::*field;
    bool value;
  };
  // Each entry names the member it writes and the value, so "--disable-javascript" stores false
  // into enableJavascript.
  static const Flag kFlags[] = {
      {L"--ignore-ssl-errors", &ConversionSettings::ignoreSslErrors, true},
      {L"--allow-insecure-content", &ConversionSettings::allowInsecureContent, true},
      {L"--disable-local-files", &ConversionSettings::localFilesEnabled, false},
      {L"--disable-localhost", &ConversionSettings::localhostEnabled, false},
      {L"--disable-javascript", &ConversionSettings::enableJavascript, false},
      {L"--disable-webgl", &ConversionSettings::webGlEnabled, false},
      {L"--landscape", &ConversionSettings::landscape, true},
      {L"--no-print-background", &ConversionSettings::printBackground, false},
      {L"--display-header-footer", &ConversionSettings::displayHeaderFooter, true},
      {L"--tagged", &ConversionSettings::tagged, true},
      {L"--content-end-ink", &ConversionSettings::contentEndInk, true},
      {L"--fit-wide-content", &ConversionSettings::fitWideContent, true},
  };
  for (const auto& flag : kFlags) {
    if (arg == flag.name) {
      s.*flag.field = flag.value;
      return true;
    }
  }
  // An empty "--http-cache=" stores an empty name, which the file cannot do.
  if (ArgString(arg, L"--http-cache=", s.httpCache)) return true;
  if (StartsWith(arg, L"--paper-size=")) {
    // The wide name is looked up as given. A match sets both sides; an unknown name is logged and
    // still counts as handled.
    const std::wstring name = arg.substr(std::wstring(L"--paper-size=").size());
    auto it = PaperSizes.find(name);
    if (it != PaperSizes.end())
      SetPaper(s, it->second);
    else
      LogError("[main] Unknown paper size: " + WideToUtf8(name) + kValidPaperSizes);
    return true;
  }
  // A local receives the number, so a bad "--margin=" value leaves all four margins unchanged.
  double margin = 0;
  bool valid = false;
  if (ArgNumber(arg, L"--margin=", margin, &valid, TryParseDouble)) {
    if (valid) s.marginTop = s.marginBottom = s.marginLeft = s.marginRight = margin;
    return true;
  }
  struct IntOption {
    const wchar_t* prefix;
    int ConversionSettings::*field;
  };
  static const IntOption kInts[] = {
      {L"--navigation-timeout=", &ConversionSettings::navigationTimeout},
      {L"--print-timeout=", &ConversionSettings::printTimeout},
      {L"--conversion-delay=", &ConversionSettings::conversionDelay},
      {L"--scale=", &ConversionSettings::scale},
  };
  // "--scale=2" writes 2 into scale. A bad value is logged, keeps the old one and still returns
  // true.
  for (const auto& o : kInts)
    if (ArgInt(arg, o.prefix, s.*o.field)) return true;
  // Whole pixels, held as the file's sizes are.
  struct ViewSizeOption {
    const wchar_t* prefix;
    double ConversionSettings::*field;
  };
  static const ViewSizeOption kViewSizes[] = {
      {L"--viewport-width=", &ConversionSettings::viewportWidth},
      {L"--viewport-height=", &ConversionSettings::viewportHeight},
  };
  for (const auto& o : kViewSizes) {
    // Parsed as an int into a local and stored only when valid, so the double field holds whole
    // pixels.
    int size = 0;
    if (ArgNumber(arg, o.prefix, size, &valid, TryParseInt)) {
      if (valid) s.*o.field = size;
      return true;
    }
  }
  struct DoubleOption {
    const wchar_t* prefix;
    double ConversionSettings::*field;
  };
  // Each argument is one call, so later arguments win: "--margin=10" then "--margin-top=5" gives
  // top 5 and the other sides 10.
  static const DoubleOption kDoubles[] = {
      {L"--paper-width=", &ConversionSettings::paperWidth},
      {L"--paper-height=", &ConversionSettings::paperHeight},
      {L"--margin-top=", &ConversionSettings::marginTop},
      {L"--margin-bottom=", &ConversionSettings::marginBottom},
      {L"--margin-left=", &ConversionSettings::marginLeft},
      {L"--margin-right=", &ConversionSettings::marginRight},
  };
  for (const auto& o : kDoubles)
    if (ArgDouble(arg, o.prefix, s.*o.field)) return true;
  struct StringOption {
    const wchar_t* prefix;
    std::string ConversionSettings::*field;
  };
  // Unlike the file's string keys, these accept an empty value and clear the setting.
  static const StringOption kStrings[] = {
      {L"--media-type=", &ConversionSettings::mediaType},
      {L"--output-format=", &ConversionSettings::outputFormat},
      {L"--proxy-server=", &ConversionSettings::proxyHostName},
      {L"--proxy-username=", &ConversionSettings::proxyUsername},
      {L"--proxy-password=", &ConversionSettings::proxyPassword},
      {L"--username=", &ConversionSettings::username},
      {L"--password=", &ConversionSettings::password},
  };
  for (const auto& o : kStrings)
    if (ArgString(arg, o.prefix, s.*o.field)) return true;
  // No table matched, so the settings are untouched.
  return false;
}
