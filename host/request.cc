// Request preparation: the exported function's arguments become a request with a
// log of its own, a configured client and the URL its browser is to load.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/arguments.h"
#include "common/output_file.h"
#include "common/temp_path.h"
#include "common/text.h"
#include "common/url.h"
#include "host/host_internal.h"

namespace vtrx_host {

namespace {

std::atomic<uint64_t> g_http_cache_counter{0};
std::atomic<bool> g_webgl_mismatch_logged{false};

bool Given(const char* s) { return s && *s; }

const char* BoolText(bool b) { return b ? "true" : "false"; }

}  // namespace

void Request::RemoveHtmlFile() {
  if (htmlFile.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(htmlFile, ignored);
  htmlFile.clear();
}

Request::~Request() { RemoveHtmlFile(); }

int32_t RequestTimeoutMs(int navigationTimeout, int printTimeout) {
  const int64_t n = navigationTimeout >= 1 ? navigationTimeout : 30000;
  const int64_t p = printTimeout >= 1 ? printTimeout : 60000;
  return static_cast<int32_t>(std::min<int64_t>(n + p + 60000, INT32_MAX));
}

int PrepareRequest(int64_t id, const char* data_dir, const char* input_setting, const char* output_file,
                   const char* output_setting, const char* log_file, std::shared_ptr<Request>* out) {
  if (g_engine_state.load() != kReady) {
    LastError() = RefusalText(kNotInitialisedText);
    return 1;
  }
  if (!Given(data_dir) || !Given(input_setting) || !Given(output_file) || !Given(output_setting)) {
    LastError() = "vtrx_convert: data_dir, input_setting, output_file and output_setting are required.";
    return 1;
  }

  auto log = std::make_shared<LogContext>();
  log->startNs = MonotonicNs();
  ScopedLogOverride logScope(log.get());

  std::vector<std::wstring> args = {Utf8ToWide("Vantorix.Cef"),
                                    Utf8ToWide(std::string("--dd=") + data_dir),
                                    Utf8ToWide(std::string("--is=") + input_setting),
                                    Utf8ToWide(std::string("--of=") + output_file),
                                    Utf8ToWide(std::string("--os=") + output_setting)};
  if (Given(log_file)) {
    args.push_back(Utf8ToWide(std::string("--lf=") + log_file));
  } else if (const char* envLog = std::getenv("VTRX_HOST_LOG"); Given(envLog)) {
    args.push_back(Utf8ToWide(std::string("--lf=") + envLog));
  }
  if (g_init_verbose) args.push_back(L"--verbose");

  // The reader's reason goes to the caller as well: without a log file it is nowhere else.
  ParsedArguments parsed;
  std::string why;
  const int parseResult = ParseArguments(args, 1, &parsed, &why);
  if (parseResult != 0) {
    LastError() = why.empty() ? kInvalidArgumentsText : std::string(kInvalidArgumentsText) + " " + why;
    return parseResult;
  }
  CefRefPtr<PdfClient> client = parsed.client;
  client->logContext = log;

  if (!g_http_cache_list.empty()) {
    const uint64_t n = g_http_cache_counter.fetch_add(1);
    bool ok = false;
    const HttpCacheMode mode = ParseHttpCacheMode(g_http_cache_list[n % g_http_cache_list.size()], &ok);
    if (ok) client->httpCache = mode;
  }

  if (parsed.webGlEnabled != g_webgl_enabled && !g_webgl_mismatch_logged.exchange(true)) {
    LogError(std::string("[host] webGlEnabled=") + BoolText(parsed.webGlEnabled) +
             " requested, but the in-process engine was initialised with " + BoolText(g_webgl_enabled) +
             "; it is fixed per process.");
  }

  std::string url = parsed.url;
  std::string htmlFile;
  if (url.empty() && !parsed.htmlString.empty()) {
    // A name of its own: concurrent requests in one data directory must not load each
    // other's document, nor overwrite a file of the caller's. The file stays beside
    // the request's other files, so relative URLs in the string resolve as before.
    const std::string path = parsed.dataDir + "/index-" + MakeUuid() + ".html";
    const std::string html = InjectBaseHref(parsed.htmlString, parsed.baseUrl);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    const bool opened = static_cast<bool>(file);
    if (opened) {
      file.write(html.data(), static_cast<std::streamsize>(html.size()));
      file.close();
    }
    // A document cut short (a full disk) would be printed as if it were whole.
    if (!file) {
      std::error_code ignored;
      if (opened) std::filesystem::remove(path, ignored);
      LogError("[host] Failed to write HTML string to temp file: " + path);
      LastError() = "Failed to write the HTML string temp file.";
      return 1;
    }
    htmlFile = path;
    // A file URL needs the absolute path; a relative data directory is the caller's working directory's.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    url = FileUrlFromPath(ec ? path : absolute.string());
    LogInfo("[host] HTML string written to temp file: " + path);
  }

  // Every successful run writes its document: a folder that takes no file fails the
  // request now, with the reason, not after the page was loaded and printed.
  OutputFile probe(parsed.outputPath);
  if (!probe.Open()) {
    const std::string text = "Cannot write the output file: " + parsed.outputPath + " (" + probe.error() + ")";
    LogError("[host] " + text);
    if (!htmlFile.empty()) {
      std::error_code ignored;
      std::filesystem::remove(htmlFile, ignored);
    }
    LastError() = text;
    return 1;
  }
  probe.Discard();

  auto request = std::make_shared<Request>();
  request->id = id;
  request->client = client;
  request->log = log;
  request->url = url;
  request->htmlFile = htmlFile;
  request->outputFormat = parsed.outputFormat;
  request->printBackground = parsed.printBackground;
  request->timeoutMs = RequestTimeoutMs(client->navigationTimeout, client->printTimeout);
  *out = std::move(request);
  return 0;
}

}  // namespace vtrx_host
