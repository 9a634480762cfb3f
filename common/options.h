// The vocabulary of a conversion's settings: the named paper sizes, the typed
// readers of the configuration object and of "--name=value" arguments, and the
// settings record that the configuration file and the command-line options are
// applied to before the client is built.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "include/cef_values.h"

// The sizes Chromium can print and show. The reader refuses settings outside them; sizes
// that the pipeline derives from the settings (paper fitted to wide content, a sheet
// shortened to its content, a view made as tall as the page) are to stay within them too.
//
// Paper sides and the first page's available height, in pt. Chromium prints paper in
// whole points, each side rounded up, so no sheet is smaller than 1 pt (a side of about
// 1e-6 pt or less ends its browser process), and it drops a first-page margin that leaves
// less than about 0.6 pt. Larger paper is printed at the largest size without a word.
constexpr double kMinPaperSize = 1;
constexpr double kMaxPaperSize = 25165824;
// View width and height, in CSS px. Chromium takes no view over 10,000,000 px, and takes no
// screenshot over about 8,380,000 px in either direction: its GPU process fails, and with
// it the browser process.
constexpr int kMaxViewSize = 8000000;
// A PNG's sides are the view's (or the page's) times the scale, each at most kMaxViewSize,
// and its pixels at most this many: a capture of 2^29 pixels (2 GiB) or more ends
// Chromium's browser process. Chromium needs about 12 bytes of memory a pixel.
constexpr double kMaxImagePixels = 500000000;

struct PaperSize {
  double width;   // pt
  double height;  // pt
};
// The 29 named sizes; exact, case-sensitive names.
extern const std::map<std::wstring, PaperSize> PaperSizes;

// Typed readers of the configuration object. A value of another JSON type is
// treated as absent. GetIntOr truncates a floating-point number toward zero;
// one outside the int range is treated as absent too.
double GetDoubleOr(CefRefPtr<CefDictionaryValue> dict, const char* key, double fallback);
int GetIntOr(CefRefPtr<CefDictionaryValue> dict, const char* key, int fallback);
bool GetBoolOr(CefRefPtr<CefDictionaryValue> dict, const char* key, bool fallback);
std::string GetStringOr(CefRefPtr<CefDictionaryValue> dict, const char* key);  // "" unless a string

// Readers of one command-line argument "prefix" + value. Each returns false,
// touching nothing, when the prefix does not match, else true. A number that
// does not parse logs "[main] Invalid value for <prefix>" and leaves out alone.
bool ArgString(const std::wstring& arg, const wchar_t* prefix, std::string& out);
bool ArgDouble(const std::wstring& arg, const wchar_t* prefix, double& out);
bool ArgInt(const std::wstring& arg, const wchar_t* prefix, int& out);

// Longer than five characters and ending in ".json" in any letter case.
bool EndsWithJson(const std::wstring& arg);

// Every setting of one conversion at its default; the configuration file and
// then the command-line options are applied to it in turn.
struct ConversionSettings {
  // Target and output.
  std::string url;
  std::wstring outputPath = L"output.pdf";
  std::string outputFormat = "pdf";
  std::string htmlString;
  std::string baseUrl;
  std::string outputJsonFile;
  // Timing and view.
  int navigationTimeout = 30000;
  int printTimeout = 60000;
  int conversionDelay = 500;
  // Whole CSS px as given, which may be beyond the int range until the range check.
  double viewportWidth = 1024;
  double viewportHeight = 0;
  std::string mediaType = "screen";
  // Paper and print.
  double paperWidth = 595.28;
  double paperHeight = 841.89;
  double marginTop = 0;
  double marginBottom = 0;
  double marginLeft = 0;
  double marginRight = 0;
  bool landscape = false;
  bool printBackground = true;
  int scale = 0;
  bool displayHeaderFooter = false;
  bool tagged = false;
  std::string pageRanges;
  bool allowPdfCut = true;
  bool fitWideContent = false;
  bool contentEndMarker = false;
  bool contentEndInk = false;
  double firstPageAvailableHeight = 0;
  bool buildParseInfo = false;
  // Page scripting and elements.
  bool enableJavascript = true;
  bool startupModeManual = false;
  std::string startupScript;
  std::string windowStatus;
  std::string postLoadingScript;
  int postLoadingScriptDelayAfter = 20;
  std::string customCSS;
  bool lazyImagesLoadingEnabled = true;
  int lazyImagesLoadingDelay = 40;
  std::vector<std::string> clickElementsSelectors;
  int clickElementsDelayBefore = 20;
  int clickElementsDelayAfter = 0;
  std::vector<std::string> hiddenWebElementsSelectors;
  std::string visibleWebElementSelector;
  std::vector<std::string> webElementsSelectors;
  std::vector<std::string> pdfBookmarkOptionsSelectors;
  // Network, security and login.
  bool ignoreSslErrors = false;
  bool localFilesEnabled = true;
  bool localhostEnabled = true;
  bool enableOfflineMode = false;
  bool renderOnTimeout = false;
  std::string proxyUsername;
  std::string proxyPassword;
  std::string username;
  std::string password;
  std::map<std::string, std::string> httpRequestHeaders;
  bool persistentHttpRequestHeaders = false;
  std::map<std::string, std::string> httpRequestCookies;
  std::map<std::string, std::string> httpPostFields;
  std::string loginPage;
  std::string loginUsernameSelector;
  std::string loginPasswordSelector;
  std::string loginSubmitSelector;
  std::string loginUsername;
  std::string loginPassword;
  int loginDelayBefore = 20;
  int loginDelayAfter = 20;
  std::string httpCache = "clear";  // a name, checked when the client is built
  // Settings that go outside the client.
  bool webGlEnabled = true;
  bool allowInsecureContent = false;
  std::string proxyHostName;
  bool directNavigation = true;
};

// Applies the keys of a configuration object in their fixed order. The
// "verbose" key, when present, sets g_verbose.
void ApplyConfigObject(CefRefPtr<CefDictionaryValue> dict, ConversionSettings& settings);

// Applies one command-line flag or value option. False when the argument is none of them.
bool ApplyCommandLineOption(const std::wstring& arg, ConversionSettings& settings);
