// The output JSON byte for byte, where it is written, the guard that keeps the
// configuration file, and the encrypted form.
#include "client/output_json.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "client/pdf_client.h"
#include "common/crypto.h"
#include "common/logging.h"
#include "tests/support/process.h"

using vtrx_test::FileExists;
using vtrx_test::ReadFile;
using vtrx_test::TempDir;
using vtrx_test::WriteFile;

namespace {

class OutputJsonTest : public ::testing::Test {
 protected:
  CefRefPtr<PdfClient> Client(const std::string& output = "out.pdf") {
    CefRefPtr<PdfClient> c = new PdfClient(dir_.File(output));
    c->logContext = std::make_shared<LogContext>(LogContext{dir_.File("log.txt"), MonotonicNs()});
    return c;
  }
  std::string Log() const { return ReadFile(dir_.File("log.txt")); }
  // Writes the document and returns the text of the default path.
  std::string Written(CefRefPtr<PdfClient> c) {
    c->WriteOutputJson();
    return ReadFile(dir_.File("out.json"));
  }

  TempDir dir_;
};

TEST_F(OutputJsonTest, ErrorAloneAndErrorWithParseInformation) {
  CefRefPtr<PdfClient> c = Client();
  c->errorMessage = "Load error -105 (ERR_NAME_NOT_RESOLVED)";
  EXPECT_EQ(Written(c), "{\n  \"error\": \"Load error -105 (ERR_NAME_NOT_RESOLVED)\"\n}");
  EXPECT_NE(Log().find("[PdfClient] Output JSON saved to: " + dir_.File("out.json")), std::string::npos);

  c->buildParseInfo = true;
  c->landscape = true;  // the paper is reported as printed: width and height swap
  c->paperWidth = 595.28;
  c->paperHeight = 841.89;
  c->contentHeight = -3;
  c->scaleFactor = 0.775104;
  c->lazyScroll = "scroll";
  c->docTitle = "T \"quoted\"";
  c->docKeywords = "a\tb";
  EXPECT_EQ(Written(c),
            "{\n"
            "  \"error\": \"Load error -105 (ERR_NAME_NOT_RESOLVED)\",\n"
            "  \"parseInfo\": {\n"
            "    \"contentWidth\": 1024,\n"
            "    \"contentHeight\": -3,\n"
            "    \"paperWidth\": 841.89,\n"
            "    \"paperHeight\": 595.28,\n"
            "    \"scaleFactor\": 0.775104,\n"
            "    \"fitWideContentScale\": 1,\n"
            "    \"lazyScroll\": \"scroll\",\n"
            "    \"httpCache\": \"clear\",\n"
            "    \"htmlDocTitle\": \"T \\\"quoted\\\"\",\n"
            "    \"htmlDocDescription\": \"\",\n"
            "    \"htmlDocKeywords\": \"a\\tb\"\n"
            "  }\n"
            "}");
}

TEST_F(OutputJsonTest, ContentEndMembersByMode) {
  struct Case {
    const char* name;
    std::function<void(PdfClient&)> set;
    const char* lines;  // between "httpCache" and "htmlDocTitle"
  } cases[] = {
      {"neither", [](PdfClient&) {}, ""},
      {"marker",
       [](PdfClient& c) {
         c.contentEndMarker = true;
         c.firstPageOffset = 12.5;
       },
       "    \"contentEndMarker\": true,\n    \"firstPageOffset\": 12.5,\n"},
      {"first-page height alone", [](PdfClient& c) { c.firstPageAvailableHeight = 200; },
       "    \"contentEndMarker\": true,\n    \"firstPageOffset\": 0,\n"},
      {"ink, found",
       [](PdfClient& c) {
         c.contentEndInk = true;
         c.contentEndMarker = true;  // ink wins
         c.scale = 50;
         c.trailPx = 96;
         c.contentEndPage = 2;
         c.contentEndCut = 700.25;
         c.contentEndInkEnd = 690;
         c.contentEndPageHeight = 841.89;
       },
       "    \"contentEndMarker\": false,\n    \"contentEndInk\": true,\n    \"firstPageOffset\": 0,\n"
       "    \"contentEnd\": { \"page\": 2, \"cut\": 700.25, \"inkEnd\": 690, \"tail\": 36, \"pageHeight\": 841.89 },\n"},
      {"ink, failed",
       [](PdfClient& c) {
         c.contentEndInk = true;
         c.contentEndInkError = "ink pass exception: bad \\ xref";
       },
       "    \"contentEndMarker\": false,\n    \"contentEndInk\": true,\n    \"firstPageOffset\": 0,\n"
       "    \"contentEndInkError\": \"ink pass exception: bad \\\\ xref\",\n"},
  };
  for (const auto& k : cases) {
    CefRefPtr<PdfClient> c = Client();
    c->buildParseInfo = true;
    k.set(*c);
    const std::string doc = Written(c);
    const std::string before = "    \"httpCache\": \"clear\",\n";
    const size_t from = doc.find(before);
    const size_t to = doc.find("    \"htmlDocTitle\"");
    ASSERT_NE(from, std::string::npos) << k.name << doc;
    ASSERT_NE(to, std::string::npos) << k.name << doc;
    EXPECT_EQ(doc.substr(from + before.size(), to - from - before.size()), k.lines) << k.name;
    EXPECT_EQ(doc.rfind("{\n  \"parseInfo\": {\n", 0), 0u) << k.name;
  }
}

TEST_F(OutputJsonTest, ElementsAndConsoleLayout) {
  CefRefPtr<PdfClient> c = Client();
  c->webElementsSelectors = {"h1"};
  c->elementsJson =
      R"([{"anchorId":"a1","selector":"h1","id":7,"text":"T\u0001","tagName":"H1","outerHTML":"<h1>","cssClassName":"c"},)"
      R"( 3, {"anchorId":"a2","originalHref":"https://x.example/"}, {"originalHref":""}])";
  c->consoleMessages = {{"log", "tab\there \"q\" back\\slash \x01", "https://x.example/a.js", 3},
                        {"error", "", "", -1}};
  EXPECT_EQ(Written(c),
            "{\n"
            "  \"elements\": [\n"
            "    {\n"
            "      \"anchorId\": \"a1\",\n"
            "      \"selector\": \"h1\",\n"
            "      \"id\": \"\",\n"
            "      \"text\": \"T\\u0001\",\n"
            "      \"tagName\": \"H1\",\n"
            "      \"outerHTML\": \"<h1>\",\n"
            "      \"cssClassName\": \"c\"\n"
            "    },\n"
            "    {\n"
            "      \"anchorId\": \"a2\",\n"
            "      \"selector\": \"\",\n"
            "      \"id\": \"\",\n"
            "      \"text\": \"\",\n"
            "      \"tagName\": \"\",\n"
            "      \"outerHTML\": \"\",\n"
            "      \"originalHref\": \"https://x.example/\",\n"
            "      \"cssClassName\": \"\"\n"
            "    },\n"
            "    {\n"
            "      \"anchorId\": \"\",\n"
            "      \"selector\": \"\",\n"
            "      \"id\": \"\",\n"
            "      \"text\": \"\",\n"
            "      \"tagName\": \"\",\n"
            "      \"outerHTML\": \"\",\n"
            "      \"cssClassName\": \"\"\n"
            "    }\n"
            "  ],\n"
            "  \"console\": [\n"
            "    {\"level\":\"log\",\"message\":\"tab\\there \\\"q\\\" back\\\\slash \\u0001\","
            "\"source\":\"https://x.example/a.js\",\"line\":3},\n"
            "    {\"level\":\"error\",\"message\":\"\",\"source\":\"\",\"line\":-1}\n"
            "  ]\n"
            "}");

  EXPECT_EQ(c->WriteElementsJson(""), "[]") << "no anchor step ran";
  EXPECT_EQ(c->WriteElementsJson("{\"a\":1}"), "[]");
  EXPECT_EQ(c->WriteElementsJson("[1, \"x\"]"), "[\n\n  ]");
}

// Messages that the bounds kept out are counted in a member of their own, after the
// array, and only when there are any.
TEST_F(OutputJsonTest, DroppedConsoleMessagesAreCountedApart) {
  CefRefPtr<PdfClient> c = Client();
  c->consoleMessages = {{"log", "kept", "s.js", 1}};
  c->consoleDropped = 12345;
  EXPECT_EQ(Written(c),
            "{\n"
            "  \"console\": [\n"
            "    {\"level\":\"log\",\"message\":\"kept\",\"source\":\"s.js\",\"line\":1}\n"
            "  ],\n"
            "  \"consoleDropped\": 12345\n"
            "}");
  c->consoleMessages.clear();
  c->errorMessage = "Navigation timeout after 3000ms.";
  EXPECT_EQ(Written(c),
            "{\n"
            "  \"error\": \"Navigation timeout after 3000ms.\",\n"
            "  \"consoleDropped\": 12345\n"
            "}");
}

TEST_F(OutputJsonTest, EffectiveCacheModeAndNoUrlPasswords) {
  struct Case {
    const char* name;
    bool host;
    void (*set)(PdfClient&);
    const char* want;
  };
  const Case cases[] = {
      {"engine program", false, [](PdfClient&) {}, "clear"},
      {"host, nobody identified", true, [](PdfClient&) {}, "all"},
      {"host, a cookie", true, [](PdfClient& c) { c.httpRequestCookies["a"] = "1"; }, "clear"},
      {"host, credentials in the URL", true, [](PdfClient& c) { c.url = "https://u:p@x.example/"; }, "clear"},
      {"host, user name alone", true, [](PdfClient& c) { c.username = "u"; }, "clear"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CefRefPtr<PdfClient> c = Client();
    c->buildParseInfo = true;
    c->httpCache = HttpCacheMode::kAll;
    k.set(*c);
    g_host_mode = k.host;
    const std::string doc = Written(c);
    g_host_mode = false;
    EXPECT_NE(doc.find(std::string("    \"httpCache\": \"") + k.want + "\",\n"), std::string::npos) << doc;
  }

  // The password of a URL's user information is masked in the error and the console.
  CefRefPtr<PdfClient> c = Client();
  c->errorMessage = "HTTP error 500 Internal Server Error for URL: http://u:pw@x.example/a";
  c->consoleMessages = {{"log", "at http://u:pw@x.example/a", "http://u:pw@x.example/a", 1}};
  EXPECT_EQ(Written(c),
            "{\n"
            "  \"error\": \"HTTP error 500 Internal Server Error for URL: http://u:***@x.example/a\",\n"
            "  \"console\": [\n"
            "    {\"level\":\"log\",\"message\":\"at http://u:***@x.example/a\",\"source\":\"http://u:***@x.example/a\","
            "\"line\":1}\n"
            "  ]\n"
            "}");
}

TEST_F(OutputJsonTest, WhereTheDocumentGoes) {
  struct Case {
    const char* output;
    const char* jsonFile;
    const char* written;
  } cases[] = {
      {"doc.pdf", "", "doc.json"},
      {"doc", "", "doc.json"},
      {"doc.v2.png", "", "doc.v2.json"},
      {"sub.dir/doc", "", "sub.dir/doc.json"},  // a dot in a directory name is no extension
      {"doc.pdf", "named.json", "named.json"},
  };
  mkdir(dir_.File("sub.dir").c_str(), 0700);
  for (const auto& k : cases) {
    CefRefPtr<PdfClient> c = Client(k.output);
    c->errorMessage = "x";
    if (*k.jsonFile) c->outputJsonFile = dir_.File(k.jsonFile);
    c->WriteOutputJson();
    EXPECT_EQ(ReadFile(dir_.File(k.written)), "{\n  \"error\": \"x\"\n}") << k.output;
  }
  EXPECT_FALSE(FileExists(dir_.File("sub.json")));

  // A relative outputJsonFile is taken from the current directory.
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  CefRefPtr<PdfClient> c = Client();
  c->errorMessage = "relative";
  c->outputJsonFile = "rel.json";
  c->WriteOutputJson();
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(ReadFile(dir_.File("rel.json")), "{\n  \"error\": \"relative\"\n}");

  // An unwritable path is logged and changes nothing else.
  CefRefPtr<PdfClient> bad = Client();
  bad->errorMessage = "x";
  bad->outputJsonFile = dir_.File("missing/dir/out.json");
  bad->WriteOutputJson();
  EXPECT_NE(Log().find("ERROR: [PdfClient] Failed to write output JSON: " + dir_.File("missing/dir/out.json")),
            std::string::npos);
}

TEST_F(OutputJsonTest, TheConfigurationFileIsNeverOverwritten) {
  const std::string config = R"({"buildParseInfo": true})";
  struct Case {
    const char* name;
    const char* configName;
    std::string jsonFile;  // relative to the directory; "" = default path
    const char* written;
  } cases[] = {
      {"named like the default output JSON", "out.json", "", "out.pdf.json"},
      {"outputJsonFile is the config", "cfg.json", "cfg.json", "out.pdf.json"},
      {"through \"..\"", "cfg.json", "sub/../cfg.json", "out.pdf.json"},
      {"through a link", "cfg.json", "link.json", "out.pdf.json"},
      {"the fallback is the config too", "out.pdf.json", "out.pdf.json", "out.pdf.output.json"},
  };
  for (const auto& k : cases) {
    TempDir d;
    mkdir((d.path() + "/sub").c_str(), 0700);
    WriteFile(d.File(k.configName), config);
    ASSERT_EQ(symlink(d.File(k.configName).c_str(), d.File("link.json").c_str()), 0);
    CefRefPtr<PdfClient> c = new PdfClient(d.File("out.pdf"));
    c->logContext = std::make_shared<LogContext>(LogContext{d.File("log.txt"), MonotonicNs()});
    c->configPath = d.File(k.configName);
    if (!k.jsonFile.empty()) c->outputJsonFile = d.File(k.jsonFile);
    c->errorMessage = "e";
    c->WriteOutputJson();
    EXPECT_EQ(ReadFile(d.File(k.configName)), config) << k.name;
    EXPECT_EQ(ReadFile(d.File(k.written)), "{\n  \"error\": \"e\"\n}") << k.name;
    EXPECT_NE(ReadFile(d.File("log.txt")).find("ERROR: [PdfClient] Output JSON path is the config file ("),
              std::string::npos)
        << k.name;
    EXPECT_NE(ReadFile(d.File("log.txt")).find("writing to " + d.File(k.written) + " instead so the config survives."),
              std::string::npos)
        << k.name;
  }
  // Without a configuration file the guard never applies.
  CefRefPtr<PdfClient> c = Client();
  c->errorMessage = "e";
  EXPECT_EQ(Written(c), "{\n  \"error\": \"e\"\n}");
  EXPECT_EQ(Log().find("config file"), std::string::npos);
}

TEST_F(OutputJsonTest, EncryptedDocumentIsIvAndCiphertextOnly) {
  CefRefPtr<PdfClient> c = Client();
  c->encrypted = true;
  c->errorMessage = "secret failure text";
  c->WriteOutputJson();
  const std::string bytes = ReadFile(dir_.File("out.json"));
  ASSERT_EQ(bytes.size(), 16u + 48u) << "IV, then three blocks for 36 bytes of text";
  EXPECT_EQ(bytes.find("error"), std::string::npos);
  EXPECT_EQ(bytes.find("secret"), std::string::npos);
  EXPECT_EQ(DecryptConfigBytes(std::vector<uint8_t>(bytes.begin(), bytes.end())),
            "{\n  \"error\": \"secret failure text\"\n}");
}

TEST(OutputJsonPaths, AbsoluteAndSamePath) {
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  EXPECT_EQ(AbsolutePath("/a/../b"), "/a/../b");
  EXPECT_EQ(AbsolutePath("x/y.json"), std::string(cwd) + "/x/y.json");
  EXPECT_TRUE(SamePath("x.json", std::string(cwd) + "/x.json"));
  EXPECT_TRUE(SamePath("C:\\dir\\x.json", "C:/dir/x.json"));
  EXPECT_FALSE(SamePath("", ""));
  EXPECT_FALSE(SamePath("a/./x.json", "a/x.json")) << "no resolution: the identity check is separate";
}

}  // namespace
