// The output JSON written next to the PDF or PNG: error, parse information,
// web elements and console messages, plain or encrypted.
#include "client/output_json.h"

#include <sys/stat.h>
#include <unistd.h>

#include "client/pdf_client.h"
#include "client/request_filter.h"
#include "common/crypto.h"
#include "common/output_file.h"
#include "common/text.h"
#include "common/url.h"
#include "include/cef_parser.h"

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char buf[4096];
  if (!getcwd(buf, sizeof buf)) return path;
  std::string cwd = buf;
  if (path.empty()) return cwd;
  return cwd + (cwd.back() == '/' ? "" : "/") + path;
}

bool SamePath(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  std::string x = AbsolutePath(a), y = AbsolutePath(b);
  for (char& c : x)
    if (c == '\\') c = '/';
  for (char& c : y)
    if (c == '\\') c = '/';
  return x == y;
}

std::string OutputJsonPath(const std::string& outputJsonFile, const std::string& outputPath) {
  if (!outputJsonFile.empty()) return outputJsonFile;
  // The extension of the file name only: a dot in a directory name is not one.
  const size_t slash = outputPath.find_last_of("/\\");
  const size_t dot = outputPath.rfind('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExtension ? outputPath.substr(0, dot) : outputPath) + ".json";
}

bool SameExistingFile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  struct stat x {}, y {};
  return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

namespace {

std::string Str(const std::string& s) { return "\"" + JsonEscape(s) + "\""; }

std::string ParseInfo(PdfClient& c) {
  std::string o;
  auto line = [&](const std::string& name, const std::string& value) {
    o += "    \"" + name + "\": " + value + ",\n";
  };
  line("contentWidth", std::to_string(c.viewportWidth));
  line("contentHeight", std::to_string(c.contentHeight));
  line("paperWidth", FormatNumber(c.landscape ? c.paperHeight : c.paperWidth));
  line("paperHeight", FormatNumber(c.landscape ? c.paperWidth : c.paperHeight));
  line("scaleFactor", FormatNumber(c.scaleFactor));
  line("fitWideContentScale", FormatNumber(c.fitWideContentScale));
  line("lazyScroll", "\"" + c.lazyScroll + "\"");
  line("httpCache", "\"" + std::string(HttpCacheModeName(EffectiveCacheMode(c))) + "\"");
  if (c.contentEndInk) {
    line("contentEndMarker", "false");
    line("contentEndInk", "true");
    line("firstPageOffset", FormatNumber(c.firstPageOffset));
    if (c.contentEndPage > 0) {
      const double tail = c.ComputePrintScale() * c.trailPx * 72 / 96;
      line("contentEnd", "{ \"page\": " + std::to_string(c.contentEndPage) + ", \"cut\": " +
                             FormatNumber(c.contentEndCut) + ", \"inkEnd\": " + FormatNumber(c.contentEndInkEnd) +
                             ", \"tail\": " + FormatNumber(tail) + ", \"pageHeight\": " +
                             FormatNumber(c.contentEndPageHeight) + " }");
    }
    if (!c.contentEndInkError.empty()) line("contentEndInkError", Str(c.contentEndInkError));
  } else if (c.contentEndMarker || c.firstPageAvailableHeight > 0) {
    line("contentEndMarker", "true");
    line("firstPageOffset", FormatNumber(c.firstPageOffset));
  }
  line("htmlDocTitle", Str(c.docTitle));
  line("htmlDocDescription", Str(c.docDescription));
  o += "    \"htmlDocKeywords\": " + Str(c.docKeywords) + "\n";
  return o;
}

}  // namespace

std::string PdfClient::WriteElementsJson(const std::string& elements) {
  CefRefPtr<CefValue> parsed = CefParseJSON(elements, JSON_PARSER_RFC);
  if (!parsed || parsed->GetType() != VTYPE_LIST) return "[]";
  CefRefPtr<CefListValue> list = parsed->GetList();
  std::string o = "[\n";
  bool first = true;
  for (size_t i = 0; i < list->GetSize(); ++i) {
    if (list->GetType(i) != VTYPE_DICTIONARY) continue;
    CefRefPtr<CefDictionaryValue> e = list->GetDictionary(i);
    auto value = [&](const char* key) {
      return e->GetType(key) == VTYPE_STRING ? e->GetString(key).ToString() : std::string();
    };
    if (!first) o += ",\n";
    first = false;
    o += "    {\n";
    for (const char* key : {"anchorId", "selector", "id", "text", "tagName", "outerHTML"})
      o += "      \"" + std::string(key) + "\": " + Str(value(key)) + ",\n";
    const std::string href = value("originalHref");
    if (!href.empty()) o += "      \"originalHref\": " + Str(href) + ",\n";
    o += "      \"cssClassName\": " + Str(value("cssClassName")) + "\n";
    o += "    }";
  }
  return o + "\n  ]";
}

bool PdfClient::WriteOutputJson(std::string* failure) {
  std::string path = OutputJsonPath(outputJsonFile, outputPath);
  // Never write over the configuration the run was given, under whatever name
  // (a "..", a link) the path reaches it.
  auto isConfig = [this](const std::string& p) { return SamePath(p, configPath) || SameExistingFile(p, configPath); };
  if (isConfig(path)) {
    std::string alt = outputPath + ".json";
    if (isConfig(alt)) alt = outputPath + ".output.json";
    LogError(*logContext, "[PdfClient] Output JSON path is the config file (" + path + "); writing to " + alt +
                              " instead so the config survives.");
    path = alt;
    if (isConfig(path)) return false;  // a name that still reaches the config file is never written
  }

  // Built in one string, a console message at a time: the document is the only full
  // copy of what it reports until it is sealed, and then the sealed bytes are.
  std::string doc = "{\n";
  bool any = false;
  auto member = [&](const std::string& text) {
    if (any) doc += ",\n";
    doc += text;
    any = true;
  };
  // A password in a URL's user information (the target's, a page's) is not reported.
  if (!errorMessage.empty()) member("  \"error\": " + Str(RedactUrlPasswords(errorMessage)));
  if (buildParseInfo) member("  \"parseInfo\": {\n" + ParseInfo(*this) + "  }");
  if (!webElementsSelectors.empty()) member("  \"elements\": " + WriteElementsJson(elementsJson));
  if (!consoleMessages.empty()) {
    doc.reserve(doc.size() + consoleBytes + consoleBytes / 8 + consoleMessages.size() * 64 + 64);
    member("  \"console\": [\n");
    for (size_t i = 0; i < consoleMessages.size(); ++i) {
      const ConsoleMessage& m = consoleMessages[i];
      doc += "    {\"level\":";
      doc += Str(m.level);
      doc += ",\"message\":";
      doc += Str(RedactUrlPasswords(m.message));
      doc += ",\"source\":";
      doc += Str(RedactUrlPasswords(m.source));
      doc += ",\"line\":" + std::to_string(m.line) + "}" + (i + 1 < consoleMessages.size() ? ",\n" : "\n");
    }
    doc += "  ]";
  }
  // Messages that the bounds kept out: how many, apart from those the array holds.
  if (consoleDropped > 0) member("  \"consoleDropped\": " + std::to_string(consoleDropped));
  doc += "\n}";

  std::vector<uint8_t> sealed;
  if (encrypted) {
    try {
      sealed = EncryptOutput(doc);
    } catch (const std::exception& e) {
      LogError(*logContext, std::string("[PdfClient] Failed to encrypt output JSON: ") + e.what());
      return false;
    }
    std::string().swap(doc);
  }
  // Written whole or not at all: a full disk leaves the earlier file, never a truncated one.
  std::string error;
  const bool written = encrypted ? WriteOutputFile(path, sealed.data(), sealed.size(), &error)
                                 : WriteOutputFile(path, doc.data(), doc.size(), &error);
  if (!written) {
    const std::string text = "Failed to write output JSON: " + path + " (" + error + ")";
    if (failure)
      *failure = text;
    else
      LogError(*logContext, "[PdfClient] " + text);
    return false;
  }
  LogInfo(*logContext, "[PdfClient] Output JSON saved to: " + path);
  return true;
}
