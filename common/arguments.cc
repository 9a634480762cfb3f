#include "common/arguments.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

#include "client/output_json.h"
#include "client/request_filter.h"
#include "common/crypto.h"
#include "common/logging.h"
#include "common/options.h"
#include "common/text.h"
#include "common/url.h"
#include "include/cef_parser.h"

namespace {

bool StartsWith(const std::wstring& s, const wchar_t* prefix) { return s.rfind(prefix, 0) == 0; }

std::wstring Rest(const std::wstring& s, const wchar_t* prefix) { return s.substr(std::wstring(prefix).size()); }

// Only the first character of a set variable counts: '0' false, '1' true.
void ApplyEnvOverride(const char* name, bool& value) {
  const char* v = std::getenv(name);
  if (!v) return;
  if (v[0] == '0') value = false;
  if (v[0] == '1') value = true;
}

// A path given relative to the caller's directory, fixed now: the program later moves to
// its own directory. Empty stays empty.
std::wstring Absolute(const std::wstring& path) {
  return path.empty() ? path : Utf8ToWide(AbsolutePath(WideToUtf8(path)));
}

// Far above any real configuration (an HTML string with its images inline included; the
// browser could not be handed one much larger), and an end for a file that never ends
// (/dev/zero), reached before memory runs out.
constexpr size_t kMaxConfigBytes = size_t{256} << 20;
const char kMaxConfigText[] = "256 MiB";

enum class ReadResult { kRead, kCannotOpen, kTooLarge };

// The whole file, at most kMaxConfigBytes; kCannotOpen, with the system's error in *err,
// when it cannot be opened or read (a directory included).
ReadResult ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, int* err) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *err = errno;
    return ReadResult::kCannotOpen;
  }
  struct stat st {};
  const bool sized = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (sized && static_cast<uint64_t>(st.st_size) > kMaxConfigBytes) {
    close(fd);
    return ReadResult::kTooLarge;
  }
  // Read in place into blocks that never move, so that a stream that turns out too
  // large costs no more than the memory it fills.
  struct Block {
    std::unique_ptr<uint8_t[]> data;  // left uninitialised: the reads fill it
    size_t size;
  };
  std::vector<Block> blocks;
  size_t total = 0, used = 0;
  ReadResult result = ReadResult::kRead;
  for (;;) {
    if (blocks.empty() || used == blocks.back().size) {
      if (total == kMaxConfigBytes + 1) break;
      const size_t want = blocks.empty() && sized ? static_cast<size_t>(st.st_size) + 1 : size_t{4} << 20;
      const size_t size = std::min(want, kMaxConfigBytes + 1 - total);
      blocks.push_back({std::unique_ptr<uint8_t[]>(new uint8_t[size]), size});
      used = 0;
    }
    const ssize_t n = read(fd, blocks.back().data.get() + used, blocks.back().size - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *err = errno;
      result = ReadResult::kCannotOpen;
    }
    if (n <= 0) break;
    used += static_cast<size_t>(n);
    total += static_cast<size_t>(n);
  }
  close(fd);
  if (total > kMaxConfigBytes) result = ReadResult::kTooLarge;
  if (result != ReadResult::kRead) return result;
  bytes.reserve(total);
  for (const Block& block : blocks)
    bytes.insert(bytes.end(), block.data.get(), block.data.get() + std::min(block.size, total - bytes.size()));
  return result;
}

// Two roles given one file, which writing one of them would destroy: the same path, or
// the same existing file under another name (a link, a ".."). A device (/dev/null) may
// serve twice.
bool SameWrittenFile(const std::string& a, const std::string& b) {
  struct stat st {};
  if (stat(a.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
  return SamePath(a, b) || SameExistingFile(a, b);
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Normalises a URL given without a scheme; logs what it chose.
void NormaliseUrl(std::string& url) {
  if (url.find("://") != std::string::npos) return;
  const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (url.size() >= 3 && is_letter(url[0]) && url[1] == ':' && (url[2] == '/' || url[2] == '\\')) {
    for (char& c : url)
      if (c == '\\') c = '/';
    url = FileUrlFromPath(url);
    LogInfo("[main] Local path detected, using: " + url);
  } else if (url[0] == '/') {
    url = FileUrlFromPath(url);
    LogInfo("[main] Local path detected, using: " + url);
  } else {
    url = "https://" + url;
    LogInfo("[main] No scheme provided, using: " + url);
  }
}

// A size as given, with the digits that tell it from a limit (25165824.5, not 2.51658e+07);
// a whole number that a double holds exactly with all of them (10000000000, not 1e+10).
std::string Given(double value) {
  char text[64];
  // As in the "C" locale, whatever locale a host application has set.
  const bool whole = std::trunc(value) == value && std::fabs(value) < 0x1p53;
  const auto end = whole ? std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 0).ptr
                         : std::to_chars(text, text + sizeof text, value, std::chars_format::general, 10).ptr;
  return std::string(text, end);
}

// "name must be from low to high unit; got value." for a size out of Chromium's reach.
std::string OutOfRange(const char* name, double low, double high, const char* unit, double value) {
  return std::string("[main] ") + name + " must be from " + Given(low) + " to " + Given(high) + " " + unit +
         "; got " + Given(value) + ".";
}

// The sizes of a PDF that Chromium cannot print as asked; "" when it can. A PNG prints no paper.
std::string CheckPrintSizes(const ConversionSettings& s) {
  const struct {
    const char* name;
    double value;
  } papers[] = {{"paperWidth", s.paperWidth}, {"paperHeight", s.paperHeight}};
  for (const auto& p : papers)
    if (!(p.value >= kMinPaperSize && p.value <= kMaxPaperSize))
      return OutOfRange(p.name, kMinPaperSize, kMaxPaperSize, "pt", p.value);
  // Chromium turns the paper for landscape: the top and bottom margins then share its width.
  const struct {
    const char* margins;
    double sum;
    const char* paper;
    double extent;
  } sides[] = {
      {"marginTop + marginBottom", s.marginTop + s.marginBottom, s.landscape ? "paperWidth" : "paperHeight",
       s.landscape ? s.paperWidth : s.paperHeight},
      {"marginLeft + marginRight", s.marginLeft + s.marginRight, s.landscape ? "paperHeight" : "paperWidth",
       s.landscape ? s.paperHeight : s.paperWidth},
  };
  for (const auto& side : sides)
    if (!(side.sum < side.extent))
      return std::string("[main] Margins leave no printable area: ") + side.margins + " (" + Given(side.sum) +
             " pt) must be less than " + side.paper + " (" + Given(side.extent) + " pt" +
             (s.landscape ? ", in landscape" : "") + ").";
  if (s.firstPageAvailableHeight > 0 && s.firstPageAvailableHeight < kMinPaperSize)
    return "[main] firstPageAvailableHeight must be 0 (not used) or at least " + Given(kMinPaperSize) +
           " pt; got " + Given(s.firstPageAvailableHeight) + ".";
  return "";
}

// The sizes of a PNG that Chromium cannot capture; "" when it can. Without a view height
// the page's height, unknown here and at least one pixel, sets the image's.
std::string CheckImageSizes(const ConversionSettings& s) {
  const double k = s.scale > 0 ? s.scale / 100.0 : 1.0;
  const double width = s.viewportWidth * k;
  const double height = std::max(s.viewportHeight, 1.0) * k;
  if (width > kMaxViewSize)
    return "[main] viewportWidth at scale makes the PNG " + Given(width) + " px wide; it must be at most " +
           Given(kMaxViewSize) + " px.";
  if (height > kMaxViewSize)
    return "[main] viewportHeight at scale makes the PNG " + Given(height) + " px tall; it must be at most " +
           Given(kMaxViewSize) + " px.";
  if (width * height > kMaxImagePixels)
    return std::string("[main] ") +
           (s.viewportHeight > 0 ? "viewportWidth and viewportHeight at scale make the PNG "
                                 : "viewportWidth at scale makes the PNG at least ") +
           Given(width * height) + " pixels; it must be at most " + Given(kMaxImagePixels) + ".";
  return "";
}

// The range checks and combinations that refuse a conversion; "" when it may go on.
std::string CheckSettings(const ConversionSettings& s) {
  // Written as negations so that a value that is not a number (from "--paper-width=nan") fails too.
  if (!(s.viewportWidth >= 1) || !(s.viewportHeight >= 0)) return "[main] Viewport dimensions must be positive.";
  if (s.viewportWidth > kMaxViewSize)
    return OutOfRange("viewportWidth", 1, kMaxViewSize, "px", s.viewportWidth);
  if (s.viewportHeight > kMaxViewSize)
    return OutOfRange("viewportHeight", 0, kMaxViewSize, "px", s.viewportHeight);
  if (!(s.paperWidth > 0) || !(s.paperHeight > 0) || !std::isfinite(s.paperWidth) || !std::isfinite(s.paperHeight))
    return "[main] Paper dimensions must be positive.";
  for (double m : {s.marginTop, s.marginBottom, s.marginLeft, s.marginRight})
    if (!(m >= 0) || !std::isfinite(m)) return "[main] Margins cannot be negative.";
  if (s.outputFormat != "png")
    if (std::string bad = CheckPrintSizes(s); !bad.empty()) return bad;
  if (s.scale < 0) return "[main] Scale cannot be negative.";
  if (s.outputFormat == "png")
    if (std::string bad = CheckImageSizes(s); !bad.empty()) return bad;
  // Headers and cookies go on the wire: nothing in them may start a header of its own.
  if (std::string bad = CheckRequestHeaderSettings(s.httpRequestHeaders, s.httpRequestCookies); !bad.empty())
    return bad;
  return "";
}

// A refusal: an error line in the log, and its text without the component tag, plus
// detail, for a caller that may have no log to read.
int Refuse(const std::string& line, std::string* why, const std::string& detail = "") {
  LogError(line);
  if (why) *why = (line.rfind("[main] ", 0) == 0 ? line.substr(7) : line) + detail;
  return 1;
}

}  // namespace

int ParseArguments(const std::vector<std::wstring>& args, int /*unused*/, ParsedArguments* out, std::string* why) {
  std::wstring configPath, dataDir, logFile;
  std::string configName, outputName, outputJsonName;

  // First pass: verbosity, the files and the data directory.
  if (args.size() >= 2) {
    for (size_t i = 1; i < args.size(); ++i) {
      const std::wstring& a = args[i];
      if (a == L"--verbose")
        g_verbose = true;
      else if (StartsWith(a, L"--config="))
        configPath = Rest(a, L"--config=");
      else if (StartsWith(a, L"--dd="))
        dataDir = Rest(a, L"--dd=");
      else if (StartsWith(a, L"--is="))
        configName = WideToUtf8(Rest(a, L"--is="));
      else if (StartsWith(a, L"--of="))
        outputName = WideToUtf8(Rest(a, L"--of="));
      else if (StartsWith(a, L"--os="))
        outputJsonName = WideToUtf8(Rest(a, L"--os="));
      else if (StartsWith(a, L"--lf="))
        logFile = Rest(a, L"--lf=");
      else if (!a.empty() && a[0] == L'-')
        continue;
      else if (EndsWithJson(a))
        configPath = a;
    }
  }

  dataDir = Absolute(dataDir);
  logFile = Absolute(logFile);
  const bool encrypted = !dataDir.empty();
  if (encrypted && !configName.empty()) configPath = dataDir + L"/" + Utf8ToWide(configName);
  const std::string absoluteConfigPath = configPath.empty() ? "" : AbsolutePath(WideToUtf8(configPath));

  // Checked before the log file is opened: not one line may reach the configuration.
  if (!logFile.empty() && SameWrittenFile(WideToUtf8(logFile), absoluteConfigPath)) {
    return Refuse("[main] Log file is the config file: " + WideToUtf8(logFile), why);
  }
  // From here on every line of the run, this reader's included, reaches the log file.
  if (!logFile.empty()) CurrentLogContext()->logFilePath = WideToUtf8(logFile);

  ConversionSettings s;
  if (!configPath.empty()) {
    const std::string path = WideToUtf8(configPath);
    std::vector<uint8_t> bytes;
    int readError = 0;
    const ReadResult read = ReadWholeFile(path, bytes, &readError);
    if (read == ReadResult::kTooLarge) {
      return Refuse("[main] Config file is larger than " + std::string(kMaxConfigText) + ": " + path, why);
    }
    if (read != ReadResult::kRead) {
      // The log line stays as it always was; the caller also learns the system's reason
      // (a missing or unreadable data directory).
      return Refuse("[main] Cannot open config file: " + path, why,
                    readError ? " (" + std::error_code(readError, std::generic_category()).message() + ")" : "");
    }
    std::string text;
    if (encrypted) {
      try {
        text = DecryptConfigBytes(bytes);
      } catch (const std::exception& e) {
        return Refuse(std::string("[main] Failed to decrypt config: ") + e.what(), why);
      }
    } else {
      text.assign(bytes.begin(), bytes.end());
    }
    CefString jsonError;
    CefRefPtr<CefValue> value = CefParseJSONAndReturnError(text, JSON_PARSER_RFC, jsonError);
    if (!value || value->GetType() != VTYPE_DICTIONARY) {
      // The reason says where the text goes wrong, never what it holds.
      return Refuse("[main] Config file is not a valid JSON object: " + path +
                        (jsonError.empty() ? "" : " (" + jsonError.ToString() + ")"),
                    why);
    }
    ApplyConfigObject(value->GetDictionary(), s);
  }

  // Data-directory names replace what the file said; later options can still override them.
  if (encrypted) {
    if (!outputName.empty()) s.outputPath = dataDir + L"/" + Utf8ToWide(outputName);
    if (!outputJsonName.empty()) s.outputJsonFile = WideToUtf8(dataDir) + "/" + outputJsonName;
  }

  // Second pass: flags, value options and positionals, in argument order.
  std::vector<std::wstring> positionals;
  if (args.size() >= 2) {
    for (size_t i = 1; i < args.size(); ++i) {
      const std::wstring& a = args[i];
      if (a == L"--verbose" || StartsWith(a, L"--config=") || StartsWith(a, L"--dd=") || StartsWith(a, L"--is=") ||
          StartsWith(a, L"--of=") || StartsWith(a, L"--os=") || StartsWith(a, L"--lf="))
        continue;
      if (ApplyCommandLineOption(a, s)) continue;
      if ((a.empty() || a[0] != L'-') && !EndsWithJson(a)) positionals.push_back(a);
    }
  }
  if (positionals.size() >= 1) s.url = WideToUtf8(positionals[0]);
  if (positionals.size() >= 2) s.outputPath = positionals[1];

  if (s.htmlString.empty() && !s.url.empty()) NormaliseUrl(s.url);

  if (std::string problem = CheckSettings(s); !problem.empty()) {
    return Refuse(problem, why);
  }
  if (s.url.empty() && s.htmlString.empty()) {
    return Refuse("[main] URL is empty.", why);
  }
  if (s.outputPath.empty()) {
    return Refuse("[main] Output path is empty.", why);
  }
  const size_t sep = s.outputPath.find_last_of(L"/\\");
  if (sep != std::wstring::npos && sep > 0) {
    const std::string dir = WideToUtf8(s.outputPath.substr(0, sep));
    if (!IsDirectory(dir)) {
      return Refuse("[main] Output directory does not exist: " + dir, why);
    }
  }
  if (!s.localFilesEnabled && ((!s.url.empty() && StartsWithFileScheme(s.url)) ||
                               (!s.baseUrl.empty() && StartsWithFileScheme(s.baseUrl)))) {
    return Refuse("[main] Conversion of local files is disabled.", why);
  }
  if (!s.localhostEnabled &&
      ((!s.url.empty() && IsLocalhostUrl(s.url)) || (!s.baseUrl.empty() && IsLocalhostUrl(s.baseUrl)))) {
    return Refuse("[main] Conversion of localhost URLs is disabled.", why);
  }
  bool serveHtmlAtBaseUrl = false;
  if (s.url.empty() && !s.htmlString.empty() && HasHttpScheme(s.baseUrl)) {
    s.url = s.baseUrl;
    serveHtmlAtBaseUrl = true;
    LogInfo("[main] HTML string will be served as the response for the base url: " + s.url);
  }
  if (!s.enableJavascript && s.startupModeManual) {
    return Refuse("[main] startupModeManual requires enableJavascript to be true.", why);
  }
  if (!s.enableJavascript && !s.windowStatus.empty()) {
    return Refuse("[main] windowStatus requires enableJavascript to be true.", why);
  }
  // The POST goes out through a form that a script of the page submits, to an http(s)
  // target: the browser sends no form from its initial page to a file.
  if (!s.enableJavascript && !s.httpPostFields.empty()) {
    return Refuse("[main] httpPostFields requires enableJavascript to be true.", why);
  }
  if (!s.httpPostFields.empty() && !HasHttpScheme(s.url)) {
    return Refuse("[main] httpPostFields requires an http or https URL.", why);
  }
  if (s.landscape && s.outputFormat == "png") {
    return Refuse(
        "[main] landscape is not supported with output-format=png. Use PDF output, or rotate the resulting image "
        "externally.", why);
  }

  // The paths the run writes, fixed against the caller's directory.
  const std::string outputPath = AbsolutePath(WideToUtf8(s.outputPath));
  if (!s.outputJsonFile.empty()) s.outputJsonFile = AbsolutePath(s.outputJsonFile);
  // No output may take the place of the configuration, of the log or of each other.
  const std::string outputJsonPath = OutputJsonPath(s.outputJsonFile, outputPath);
  const std::string logPath = WideToUtf8(logFile);
  const struct {
    const std::string& written;
    const std::string& other;
    const char* message;
  } clashes[] = {
      {outputPath, absoluteConfigPath, "[main] Output path is the config file: "},
      {outputPath, outputJsonPath, "[main] Output path is the output JSON file: "},
      {outputPath, logPath, "[main] Output path is the log file: "},
      {outputJsonPath, logPath, "[main] Output JSON file is the log file: "},
  };
  for (const auto& c : clashes) {
    if (!c.other.empty() && SameWrittenFile(c.written, c.other)) {
      return Refuse(c.message + c.written, why);
    }
  }

  CefRefPtr<PdfClient> client = new PdfClient(outputPath);
  PdfClient& c = *client;
  c.mediaType = s.mediaType;
  // Within the range check's bounds by now.
  c.viewportWidth = static_cast<int>(s.viewportWidth);
  if (s.viewportHeight > 0) c.viewportHeight = static_cast<int>(s.viewportHeight);
  c.conversionDelay = s.conversionDelay;
  c.navigationTimeout = s.navigationTimeout;
  c.printTimeout = s.printTimeout;
  c.ignoreSslErrors = s.ignoreSslErrors;
  c.enableJavascript = s.enableJavascript;
  c.localFilesEnabled = s.localFilesEnabled;
  c.localhostEnabled = s.localhostEnabled;
  c.proxyUsername = s.proxyUsername;
  c.proxyPassword = s.proxyPassword;
  c.username = s.username;
  c.password = s.password;
  c.loginPage = s.loginPage;
  c.loginUsernameSelector = s.loginUsernameSelector;
  c.loginPasswordSelector = s.loginPasswordSelector;
  c.loginSubmitSelector = s.loginSubmitSelector;
  c.loginUsername = s.loginUsername;
  c.loginPassword = s.loginPassword;
  c.loginDelayBefore = s.loginDelayBefore;
  c.loginDelayAfter = s.loginDelayAfter;
  c.httpRequestHeaders = s.httpRequestHeaders;
  c.persistentHttpRequestHeaders = s.persistentHttpRequestHeaders;
  c.httpRequestCookies = s.httpRequestCookies;
  c.httpPostFields = s.httpPostFields;
  c.htmlString = s.htmlString;
  c.baseUrl = s.baseUrl;
  c.serveHtmlAtBaseUrl = serveHtmlAtBaseUrl;
  c.paperWidth = s.paperWidth;
  c.paperHeight = s.paperHeight;
  c.marginTop = s.marginTop;
  c.marginBottom = s.marginBottom;
  c.marginLeft = s.marginLeft;
  c.marginRight = s.marginRight;
  c.landscape = s.landscape;
  c.printBackground = s.printBackground;
  c.scale = s.scale;
  c.displayHeaderFooter = s.displayHeaderFooter;
  c.tagged = s.tagged;
  c.buildParseInfo = s.buildParseInfo;
  c.allowPdfCut = s.allowPdfCut;
  c.contentEndMarker = s.contentEndMarker;
  bool fitWideContent = s.fitWideContent;
  ApplyEnvOverride("VANTORIX_FIT_WIDE_CONTENT", fitWideContent);
  c.fitWideContent = fitWideContent;
  c.firstPageAvailableHeight = s.firstPageAvailableHeight;
  c.contentEndInk = s.contentEndInk;
  c.webElementsSelectors = s.webElementsSelectors;
  c.outputJsonFile = s.outputJsonFile;
  c.configPath = absoluteConfigPath;
  c.startupModeManual = s.startupModeManual;
  c.startupScript = s.startupScript;
  c.postLoadingScript = s.postLoadingScript;
  c.postLoadingScriptDelayAfter = s.postLoadingScriptDelayAfter;
  c.customCSS = s.customCSS;
  c.clickElementsSelectors = s.clickElementsSelectors;
  c.clickElementsDelayBefore = s.clickElementsDelayBefore;
  c.clickElementsDelayAfter = s.clickElementsDelayAfter;
  c.hiddenWebElementsSelectors = s.hiddenWebElementsSelectors;
  c.pdfBookmarkOptionsSelectors = s.pdfBookmarkOptionsSelectors;
  c.outputFormat = s.outputFormat;
  c.encrypted = encrypted;
  c.enableOfflineMode = s.enableOfflineMode;
  c.renderOnTimeout = s.renderOnTimeout;
  c.windowStatus = s.windowStatus;
  c.lazyImagesLoadingEnabled = s.lazyImagesLoadingEnabled;
  c.lazyImagesLoadingDelay = s.lazyImagesLoadingDelay;
  bool knownCacheMode = true;
  c.httpCache = ParseHttpCacheMode(s.httpCache, &knownCacheMode);
  if (!knownCacheMode)
    LogError("[main] Unknown httpCache value '" + s.httpCache + "'; using clear. Valid: clear, thirdParty, all");
  c.url = s.url;
  c.pageRanges = s.pageRanges;
  c.visibleWebElementSelector = s.visibleWebElementSelector;

  bool directNavigation = s.directNavigation;
  ApplyEnvOverride("VANTORIX_DIRECT_NAVIGATION", directNavigation);
  out->url = s.url;
  out->htmlString = s.htmlString;
  out->baseUrl = s.baseUrl;
  out->outputPath = outputPath;
  out->outputFormat = s.outputFormat;
  out->printBackground = s.printBackground;
  out->directNavigation = directNavigation;
  out->encrypted = encrypted;
  out->dataDir = WideToUtf8(dataDir);
  out->proxyServer = s.proxyHostName;
  out->allowInsecureContent = s.allowInsecureContent;
  out->webGlEnabled = s.webGlEnabled;
  out->client = std::move(client);  // releases any earlier client; the record holds the only reference
  return 0;
}
