#include "common/arguments.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <unistd.h>

#include "common/crypto.h"
#include "tests/common/parse_runner.h"
#include "tests/support/process.h"

namespace {

using vtrx_test::Parse;
using vtrx_test::ParseRun;
using vtrx_test::ParseTest;

std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) names.push_back(e.path().string());
  std::sort(names.begin(), names.end());
  return names;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  vtrx_test::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

class ArgumentsTest : public ParseTest {
 protected:
  std::string Config(const std::string& json, const std::string& name = "config.json") {
    vtrx_test::WriteFile(dir_.File(name), json);
    return "--config=" + dir_.File(name);
  }
  // Checks a refused call: its code, its one error line, and a record left alone.
  void ExpectRefused(const ParseRun& r, const std::string& message) {
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.Error(message)) << r.out;
    EXPECT_EQ(r.out.find("ERROR:"), r.out.rfind("ERROR:")) << "one error line: " << r.out;
    EXPECT_FALSE(r.args.client);
    EXPECT_EQ(r.args.url, "<untouched>");
  }
  vtrx_test::TempDir dir_;
};

TEST_F(ArgumentsTest, FatalChecksInOrder) {
  vtrx_test::WriteFile(dir_.File("a-file"), "x");
  struct Case {
    std::vector<std::string> args;
    std::string json;  // configuration file, when not empty
    std::string message;
  } cases[] = {
      {{}, "", "[main] URL is empty."},
      {{"--viewport-width=0"}, "", "[main] Viewport dimensions must be positive."},  // before the URL check
      {{"u", "--viewport-height=-1"}, "", "[main] Viewport dimensions must be positive."},
      {{"u"}, R"({"viewportWidth": -5})", "[main] Viewport dimensions must be positive."},
      {{"u", "--paper-height=0"}, "", "[main] Paper dimensions must be positive."},
      {{"u", "--paper-width=nan"}, "", "[main] Paper dimensions must be positive."},
      {{"u", "--paper-width=inf"}, "", "[main] Paper dimensions must be positive."},
      // Sizes Chromium cannot print or show, each named with its range.
      {{"u", "--viewport-width=8000001"}, "", "[main] viewportWidth must be from 1 to 8000000 px; got 8000001."},
      // A size beyond the int range is named as given; a later option's size replaces it.
      {{"u"}, R"({"viewportWidth": 1e10})", "[main] viewportWidth must be from 1 to 8000000 px; got 10000000000."},
      {{"u"}, R"({"viewportHeight": 1e10})", "[main] viewportHeight must be from 0 to 8000000 px; got 10000000000."},
      {{"u"}, R"({"viewportWidth": 1e300})", "[main] viewportWidth must be from 1 to 8000000 px; got 1e+300."},
      {{"u", "--viewport-width=9000000"}, R"({"viewportWidth": 1e10})",
       "[main] viewportWidth must be from 1 to 8000000 px; got 9000000."},
      {{"u"}, R"({"viewportWidth": -1e10})", "[main] Viewport dimensions must be positive."},
      {{"u"}, R"({"viewportHeight": -1e10})", "[main] Viewport dimensions must be positive."},
      {{"u", "--viewport-height=8000001"}, "", "[main] viewportHeight must be from 0 to 8000000 px; got 8000001."},
      {{"u", "--paper-height=1e-10"}, "", "[main] paperHeight must be from 1 to 25165824 pt; got 1e-10."},
      {{"u"}, R"({"paperWidth": 1e-300})", "[main] paperWidth must be from 1 to 25165824 pt; got 1e-300."},
      {{"u", "--paper-height=0.99"}, "", "[main] paperHeight must be from 1 to 25165824 pt; got 0.99."},
      {{"u", "--paper-width=25165824.5"}, "", "[main] paperWidth must be from 1 to 25165824 pt; got 25165824.5."},
      {{"u"}, R"({"paperWidth": 1e308})", "[main] paperWidth must be from 1 to 25165824 pt; got 1e+308."},
      {{"u", "--paper-height=100", "--margin-top=50", "--margin-bottom=50"}, "",
       "[main] Margins leave no printable area: marginTop + marginBottom (100 pt) must be less than paperHeight "
       "(100 pt)."},
      {{"u"}, R"({"margin": 300})",
       "[main] Margins leave no printable area: marginLeft + marginRight (600 pt) must be less than paperWidth "
       "(595.28 pt)."},
      // Landscape turns the paper: the top and bottom margins take from its width.
      {{"u", "--landscape", "--paper-width=100", "--paper-height=600", "--margin-top=60", "--margin-bottom=60"}, "",
       "[main] Margins leave no printable area: marginTop + marginBottom (120 pt) must be less than paperWidth "
       "(100 pt, in landscape)."},
      {{"u"}, R"({"firstPageAvailableHeight": 0.5})",
       "[main] firstPageAvailableHeight must be 0 (not used) or at least 1 pt; got 0.5."},
      // A PNG is the view (or the page) times the scale, captured whole.
      {{"u", "--output-format=png", "--scale=2147483647"}, "",
       "[main] viewportWidth at scale makes the PNG 2.199023255e+10 px wide; it must be at most 8000000 px."},
      {{"u", "--output-format=png", "--viewport-width=1", "--viewport-height=80000", "--scale=20000"}, "",
       "[main] viewportHeight at scale makes the PNG 16000000 px tall; it must be at most 8000000 px."},
      {{"u", "--output-format=png", "--viewport-height=524288"}, "",
       "[main] viewportWidth and viewportHeight at scale make the PNG 536870912 pixels; it must be at most "
       "500000000."},
      {{"u", "--output-format=png", "--scale=100000"}, "",
       "[main] viewportWidth at scale makes the PNG at least 1024000000 pixels; it must be at most 500000000."},
      {{"u", "--margin-left=-0.5"}, "", "[main] Margins cannot be negative."},
      {{"u", "--margin=nan"}, "", "[main] Margins cannot be negative."},
      {{"u"}, R"({"marginBottom": -1})", "[main] Margins cannot be negative."},
      {{"u", "--scale=-1"}, "", "[main] Scale cannot be negative."},
      {{}, R"({"htmlString": ""})", "[main] URL is empty."},
      {{"u", ""}, "", "[main] Output path is empty."},
      {{"u", dir_.File("missing/out.pdf")}, "", "[main] Output directory does not exist: " + dir_.File("missing")},
      {{"u", dir_.File("a-file/out.pdf")}, "", "[main] Output directory does not exist: " + dir_.File("a-file")},
      {{"u", dir_.File("missing") + "\\out.pdf"}, "",
       "[main] Output directory does not exist: " + dir_.File("missing")},
      {{"--disable-local-files", "/tmp/page.html"}, "", "[main] Conversion of local files is disabled."},
      {{"--disable-local-files", "https://example.com/"}, R"({"baseUrl": "FILE:///tmp/"})",
       "[main] Conversion of local files is disabled."},
      {{"--disable-localhost", "http://LOCALHOST:8080/"}, "", "[main] Conversion of localhost URLs is disabled."},
      {{"--disable-localhost", "https://example.com/"}, R"({"baseUrl": "http://127.0.0.1/"})",
       "[main] Conversion of localhost URLs is disabled."},
      {{"u", "--disable-javascript"}, R"({"startupModeManual": true})",
       "[main] startupModeManual requires enableJavascript to be true."},
      {{"u"}, R"({"enableJavascript": false, "windowStatus": "done"})",
       "[main] windowStatus requires enableJavascript to be true."},
      {{"u", "--disable-javascript"}, R"({"httpPostFields": {"a": "1"}})",
       "[main] httpPostFields requires enableJavascript to be true."},
      {{"/tmp/page.html"}, R"({"httpPostFields": {"a": "1"}})", "[main] httpPostFields requires an http or https URL."},
      {{}, R"({"htmlString": "<p>x</p>", "httpPostFields": {"a": "1"}})",
       "[main] httpPostFields requires an http or https URL."},
      {{"u", "--landscape", "--output-format=png"}, "",
       "[main] landscape is not supported with output-format=png. Use PDF output, or rotate the resulting image "
       "externally."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message + " / " + (c.args.empty() ? "" : c.args.back()));
    std::vector<std::string> args = c.args;
    if (!c.json.empty()) args.push_back(Config(c.json));
    ExpectRefused(Parse(args), c.message);
  }
}

TEST_F(ArgumentsTest, AcceptedEdges) {
  struct Case {
    std::vector<std::string> args;
    std::string json;
  } cases[] = {
      {{"u", "--viewport-height=0"}, ""},
      {{"u", "out.pdf"}, ""},                              // no directory part
      {{"u", "/out.pdf"}, ""},                             // only separator in first place
      {{"u", "--landscape", "--output-format=PNG"}, ""},   // only exactly "png" is refused
      {{"--disable-local-files", "https://example.com/"}, R"({"baseUrl": "https://example.com/"})"},
      {{"--disable-localhost", "https://localhost.example.com/"}, ""},
      {{"u", "--disable-javascript"}, R"({"startupModeManual": false, "windowStatus": "", "httpPostFields": {}})"},
      {{}, R"({"htmlString": "<p>x</p>", "baseUrl": "HTTPS://example.com/", "httpPostFields": {"a": "1"}})"},
      // The sizes at Chromium's limits.
      {{"u", "--viewport-width=8000000", "--viewport-height=8000000"}, ""},
      {{"u", "--viewport-width=800", "--viewport-height=600"}, R"({"viewportWidth": 1e10, "viewportHeight": -1e10})"},
      {{"u", "--paper-width=1", "--paper-height=1"}, ""},
      {{"u"}, R"({"paperWidth": 25165824, "paperHeight": 25165824})"},
      {{"u", "--paper-height=100", "--margin-top=49.99", "--margin-bottom=50"}, ""},
      {{"u", "--landscape", "--paper-width=600", "--paper-height=100", "--margin-top=60", "--margin-bottom=60"}, ""},
      {{"u"}, R"({"firstPageAvailableHeight": 1})"},
      {{"u"}, R"({"firstPageAvailableHeight": -5})"},  // not used
      // A PNG prints no paper: its paper and margins are not Chromium's to take.
      {{"u", "--output-format=png", "--paper-height=0.5", "--margin=1000"}, R"({"firstPageAvailableHeight": 0.5})"},
      {{"u", "--output-format=png", "--viewport-height=488281"}, ""},  // 499999744 pixels
      {{"u", "--output-format=png", "--viewport-width=1", "--viewport-height=8000000"}, ""},
      {{"u", "--output-format=png", "--viewport-width=500", "--scale=100000"}, ""},  // at least 500000000 pixels
      {{"u", "--scale=100000"}, ""},  // a PDF's print scale is clamped
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    if (!c.json.empty()) args.push_back(Config(c.json));
    const ParseRun r = Parse(args);
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_TRUE(r.args.client);
  }
}

TEST_F(ArgumentsTest, UrlNormalisation) {
  struct Case {
    std::string in;
    std::string url;
    std::string info;  // the information line, "" for none
  } cases[] = {
      {"example.com", "https://example.com", "[main] No scheme provided, using: https://example.com"},
      {"/tmp/page.html", "file:///tmp/page.html", "[main] Local path detected, using: file:///tmp/page.html"},
      {"/tmp/a b/#1?%\xC3\xA9.html", "file:///tmp/a%20b/%231%3F%25%C3%A9.html",
       "[main] Local path detected, using: file:///tmp/a%20b/%231%3F%25%C3%A9.html"},
      {"C:\\dir\\page.html", "file:///C:/dir/page.html",
       "[main] Local path detected, using: file:///C:/dir/page.html"},
      {"z:/x", "file:///z:/x", "[main] Local path detected, using: file:///z:/x"},
      {"a:", "https://a:", "[main] No scheme provided, using: https://a:"},
      {"1:/x", "https://1:/x", "[main] No scheme provided, using: https://1:/x"},
      {"page?next=http://x", "page?next=http://x", ""},
      {"HTTP://Example.com/", "HTTP://Example.com/", ""},
      {"user:pw@example.com", "https://user:pw@example.com",
       "[main] No scheme provided, using: https://user:***@example.com"},
  };
  for (const auto& c : cases) {
    const ParseRun r = Parse({"--verbose", c.in});
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(r.args.url, c.url);
    EXPECT_EQ(r.client().url, c.url);
    if (c.info.empty())
      EXPECT_EQ(r.out, "") << c.in;
    else
      EXPECT_TRUE(r.Info(c.info)) << r.out;
  }
  // No normalisation for an HTML string, and no information line without --verbose.
  const ParseRun html = Parse({Config(R"({"htmlString": "<p>x</p>"})"), "example.com"});
  EXPECT_EQ(html.args.url, "example.com");
  g_verbose = false;
  EXPECT_EQ(Parse({"example.com"}).out, "");
}

TEST_F(ArgumentsTest, HtmlStringAndBaseUrl) {
  const ParseRun served = Parse({"--verbose", Config(R"({"htmlString": "<p>x</p>", "baseUrl": "HTTPS://b.example/"})")});
  ASSERT_EQ(served.rc, 0) << served.out;
  EXPECT_EQ(served.args.url, "HTTPS://b.example/");
  EXPECT_TRUE(served.client().serveHtmlAtBaseUrl);
  EXPECT_EQ(served.args.htmlString, "<p>x</p>");
  EXPECT_EQ(served.args.baseUrl, "HTTPS://b.example/");
  EXPECT_TRUE(served.Info("[main] HTML string will be served as the response for the base url: HTTPS://b.example/"));

  const ParseRun local = Parse({Config(R"({"htmlString": "<p>x</p>", "baseUrl": "file:///tmp/"})")});
  ASSERT_EQ(local.rc, 0) << local.out;
  EXPECT_EQ(local.args.url, "");
  EXPECT_FALSE(local.client().serveHtmlAtBaseUrl);

  const ParseRun both = Parse({Config(R"({"htmlString": "<p>x</p>", "baseUrl": "https://b/"})"), "https://u/"});
  EXPECT_EQ(both.args.url, "https://u/");
  EXPECT_FALSE(both.client().serveHtmlAtBaseUrl);
}

TEST_F(ArgumentsTest, PositionalsAndConfigurationArguments) {
  const ParseRun r = Parse({"https://a/", dir_.File("x.pdf"), "third"});
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_EQ(r.args.outputPath, dir_.File("x.pdf"));
  EXPECT_EQ(r.client().outputPath, dir_.File("x.pdf"));
  EXPECT_EQ(r.client().configPath, "");

  // A bare ".json" argument is a configuration path, even when it looks like a URL; the last one wins.
  ExpectRefused(Parse({"https://x.com/data.json"}), "[main] Cannot open config file: https://x.com/data.json");
  ExpectRefused(Parse({Config("{}"), "missing.json", "https://a/"}), "[main] Cannot open config file: missing.json");
  const ParseRun later = Parse({"missing.json", Config(R"({"url": "https://from-file/"})")});
  ASSERT_EQ(later.rc, 0) << later.out;
  EXPECT_EQ(later.args.url, "https://from-file/");
}

TEST_F(ArgumentsTest, ConfigurationFilesThatCannotBeUsed) {
  std::filesystem::create_directory(dir_.File("adir"));
  struct Case {
    std::string name;
    std::string content;  // written unless the name is a directory or missing
    std::string message;
    std::string reason;  // after the path
  } cases[] = {
      {"missing.json", "", "[main] Cannot open config file: ", ""},
      {"adir", "", "[main] Cannot open config file: ", ""},
      {"empty.json", "", "[main] Config file is not a valid JSON object: ", " (JSON syntax error at line 1, column 1)"},
      {"array.json", "[1, 2]", "[main] Config file is not a valid JSON object: ", ""},
      {"text.json", "url=https://a/", "[main] Config file is not a valid JSON object: ",
       " (JSON syntax error at line 1, column 1)"},
      {"trailing.json", "{\"url\": \"https://a/\",\n}", "[main] Config file is not a valid JSON object: ",
       " (JSON syntax error at line 2, column 1)"},
      {"string.json", R"("{}")", "[main] Config file is not a valid JSON object: ", ""},
  };
  for (const auto& c : cases) {
    const std::string path = dir_.File(c.name);
    if (c.name != "missing.json" && c.name != "adir") vtrx_test::WriteFile(path, c.content);
    const auto before = Listing(dir_.path());
    ExpectRefused(Parse({"--config=" + path, "https://a/"}), c.message + path + c.reason);
    EXPECT_EQ(Listing(dir_.path()), before);
  }
  // A file past the limit is refused by its size, before anything is read (a sparse file here).
  const std::string huge = dir_.File("huge.json");
  vtrx_test::WriteFile(huge, "{}");
  std::filesystem::resize_file(huge, (uint64_t{256} << 20) + 1);
  ExpectRefused(Parse({"--config=" + huge, "https://a/"}), "[main] Config file is larger than 256 MiB: " + huge);
}

class DataDirectoryTest : public ArgumentsTest {
 protected:
  void WriteEncrypted(const std::string& name, const std::string& json) {
    WriteBytes(dir_.File(name), EncryptOutput(json));
  }
  // Encrypts chosen padded bytes under the configuration key (to make bad padding).
  void WriteRawEncrypted(const std::string& name, std::vector<uint8_t> padded) {
    const std::vector<uint8_t> key = BuildConfigKey();
    std::vector<uint8_t> file(16, 3);
    AesCbcEncrypt(padded.data(), padded.size(), key.data(), file.data());
    file.insert(file.end(), padded.begin(), padded.end());
    WriteBytes(dir_.File(name), file);
  }
};

TEST_F(DataDirectoryTest, ReadsDecryptsAndPlacesFilesInTheDirectory) {
  WriteEncrypted("in.bin", R"({"url": "https://example.com/", "output": "ignored.pdf", "outputJsonFile": "ignored.json",
                               "viewportWidth": 800})");
  const ParseRun r = Parse({"--dd=" + dir_.path(), "--is=in.bin", "--of=out.pdf", "--os=out.json"});
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_EQ(r.args.url, "https://example.com/");
  EXPECT_EQ(r.client().viewportWidth, 800);
  EXPECT_EQ(r.args.outputPath, dir_.File("out.pdf"));
  EXPECT_EQ(r.client().outputJsonFile, dir_.File("out.json"));
  EXPECT_TRUE(r.args.encrypted);
  EXPECT_TRUE(r.client().encrypted);
  EXPECT_EQ(r.args.dataDir, dir_.path());
  EXPECT_EQ(r.client().configPath, dir_.File("in.bin"));

  // Without "--os=" the output JSON is still encrypted; a second positional replaces "--of=".
  const ParseRun p = Parse({"--dd=" + dir_.path(), "--is=in.bin", "--of=out.pdf", "https://b/", dir_.File("pos.pdf")});
  ASSERT_EQ(p.rc, 0) << p.out;
  EXPECT_EQ(p.args.outputPath, dir_.File("pos.pdf"));
  EXPECT_EQ(p.args.url, "https://b/");
  EXPECT_EQ(p.client().outputJsonFile, std::filesystem::current_path().string() + "/ignored.json");
  EXPECT_TRUE(p.client().encrypted);

  // "--is=" replaces a "--config=" path; without "--dd=" it does nothing.
  const ParseRun replaced = Parse({Config("{not json"), "--dd=" + dir_.path(), "--is=in.bin"});
  EXPECT_EQ(replaced.rc, 0) << replaced.out;
  const ParseRun ignored = Parse({"--is=in.bin", "--of=x.pdf", "https://a/"});
  ASSERT_EQ(ignored.rc, 0) << ignored.out;
  EXPECT_FALSE(ignored.args.encrypted);
  EXPECT_EQ(ignored.args.outputPath, std::filesystem::current_path().string() + "/output.pdf");
  EXPECT_EQ(ignored.client().configPath, "");
}

TEST_F(DataDirectoryTest, BadEncryptedFilesEndWithTheirMessage) {
  std::vector<uint8_t> zero_pad(32, 'a');
  zero_pad.back() = 0;
  std::vector<uint8_t> big_pad(16, 'a');
  big_pad.back() = 17;
  struct Case {
    std::string name;
    std::function<void(const std::string&)> write;
    std::string message;
  } cases[] = {
      {"empty.bin", [&](const std::string& n) { WriteBytes(dir_.File(n), {}); },
       "[main] Failed to decrypt config: Encrypted data has invalid length"},
      {"short.bin", [&](const std::string& n) { WriteBytes(dir_.File(n), std::vector<uint8_t>(31, 1)); },
       "[main] Failed to decrypt config: Encrypted data has invalid length"},
      {"truncated.bin",
       [&](const std::string& n) {
         auto f = EncryptOutput(R"({"url": "https://example.com/"})");
         f.resize(f.size() - 5);
         WriteBytes(dir_.File(n), f);
       },
       "[main] Failed to decrypt config: Encrypted data has invalid length"},
      {"forty.bin", [&](const std::string& n) { WriteBytes(dir_.File(n), std::vector<uint8_t>(40, 1)); },
       "[main] Failed to decrypt config: Encrypted data has invalid length"},
      {"zero-pad.bin", [&](const std::string& n) { WriteRawEncrypted(n, zero_pad); },
       "[main] Failed to decrypt config: Invalid PKCS7 padding"},
      {"big-pad.bin", [&](const std::string& n) { WriteRawEncrypted(n, big_pad); },
       "[main] Failed to decrypt config: Invalid PKCS7 padding"},
      {"not-json.bin", [&](const std::string& n) { WriteEncrypted(n, "hello"); },
       "[main] Config file is not a valid JSON object: " + dir_.File("not-json.bin") +
           " (JSON syntax error at line 1, column 1)"},
      {"array.bin", [&](const std::string& n) { WriteEncrypted(n, "[]"); },
       "[main] Config file is not a valid JSON object: " + dir_.File("array.bin")},
      {"missing.bin", [](const std::string&) {}, "[main] Cannot open config file: " + dir_.File("missing.bin")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.write(c.name);
    const auto before = Listing(dir_.path());
    ExpectRefused(Parse({"--dd=" + dir_.path(), "--is=" + c.name, "--of=out.pdf", "--os=out.json", "https://a/"}),
                  c.message);
    EXPECT_EQ(Listing(dir_.path()), before);
  }
}

TEST_F(ArgumentsTest, RecordAndConfigPath) {
  ParsedArguments out;
  out.client = new PdfClient("old.pdf");
  CefRefPtr<PdfClient> old = out.client;
  // A relative configuration path becomes absolute against the current directory, unresolved.
  const std::string cwd = std::filesystem::current_path().string();
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  vtrx_test::WriteFile("rel.json", R"({"url": "https://example.com/", "proxyHostName": "p:1"})");
  const int rc = ParseArguments({L"prog", L"--config=./rel.json"}, 42, &out);
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(out.client->configPath, dir_.path() + "/./rel.json");
  EXPECT_TRUE(out.client->HasOneRef());
  EXPECT_TRUE(old->HasOneRef()) << "the record let go of its earlier client";
  EXPECT_NE(out.client.get(), old.get());
  EXPECT_EQ(out.proxyServer, "p:1");
  EXPECT_EQ(out.dataDir, "");
  EXPECT_FALSE(out.encrypted);
}

// The program changes its directory after reading the arguments: every path it writes is
// fixed against the caller's directory first.
TEST_F(ArgumentsTest, PathsAreFixedAgainstTheCallersDirectory) {
  const std::string cwd = std::filesystem::current_path().string();
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  std::filesystem::create_directory("data");
  WriteBytes("data/in.bin", EncryptOutput(R"({"url": "https://a/"})"));
  vtrx_test::WriteFile("plain.json", R"({"url": "https://a/", "outputJsonFile": "sub/../o.json"})");
  const ParseRun plain = Parse({"--config=plain.json", "--lf=run.log"});
  const ParseRun data = Parse({"--dd=data", "--is=in.bin", "--of=out.pdf", "--os=out.json"});
  const ParseRun positional = Parse({"https://a/", "x.pdf"});
  ASSERT_EQ(chdir(cwd.c_str()), 0);

  ASSERT_EQ(plain.rc, 0) << plain.out;
  EXPECT_EQ(plain.args.outputPath, dir_.File("output.pdf"));
  EXPECT_EQ(plain.client().outputJsonFile, dir_.File("sub/../o.json"));
  EXPECT_EQ(g_log_context.logFilePath, dir_.File("run.log"));
  ASSERT_EQ(data.rc, 0) << data.out;
  EXPECT_EQ(data.args.dataDir, dir_.File("data"));
  EXPECT_EQ(data.args.outputPath, dir_.File("data/out.pdf"));
  EXPECT_EQ(data.client().outputJsonFile, dir_.File("data/out.json"));
  EXPECT_EQ(data.client().configPath, dir_.File("data/in.bin"));
  ASSERT_EQ(positional.rc, 0) << positional.out;
  EXPECT_EQ(positional.client().outputPath, dir_.File("x.pdf"));
}

// No output takes the place of the configuration, the log or another output, under
// whatever name reaches it; the file is left as it was.
TEST_F(ArgumentsTest, OutputsThatWouldReplaceAnotherFileAreRefused) {
  std::filesystem::create_directory(dir_.File("sub"));
  const std::string cfg = dir_.File("c.json");
  std::filesystem::create_symlink(cfg, dir_.File("link.pdf"));
  WriteBytes(dir_.File("enc.bin"), EncryptOutput(R"({"url": "https://a/"})"));
  const std::string encText = vtrx_test::ReadFile(dir_.File("enc.bin"));
  const std::string dd = "--dd=" + dir_.path();
  struct Case {
    std::string config;  // the text of c.json, read through --config= unless a data directory is used
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {R"({"url": "https://a/", "output": ")" + cfg + R"("})", {}, "[main] Output path is the config file: " + cfg},
      {R"({"url": "https://a/", "output": ")" + dir_.File("sub/../c.json") + R"("})", {},
       "[main] Output path is the config file: "},
      {R"({"url": "https://a/"})", {"https://a/", dir_.File("link.pdf")}, "[main] Output path is the config file: "},
      {"", {dd, "--is=enc.bin", "--of=enc.bin", "--os=o.json"},
       "[main] Output path is the config file: " + dir_.File("enc.bin")},
      {"", {dd, "--is=enc.bin", "--of=same", "--os=same"},
       "[main] Output path is the output JSON file: " + dir_.File("same")},
      {R"({"url": "https://a/", "output": ")" + dir_.File("o.json") + R"("})", {},
       "[main] Output path is the output JSON file: " + dir_.File("o.json")},
      {R"({"url": "https://a/"})", {"--lf=" + cfg}, "[main] Log file is the config file: " + cfg},
      {"", {dd, "--is=enc.bin", "--of=o.pdf", "--os=o.json", "--lf=" + dir_.File("enc.bin")},
       "[main] Log file is the config file: "},
      {R"({"url": "https://a/"})", {"https://a/", dir_.File("o.pdf"), "--lf=" + dir_.File("o.pdf")},
       "[main] Output path is the log file: " + dir_.File("o.pdf")},
      {R"({"url": "https://a/"})", {"https://a/", dir_.File("o.pdf"), "--lf=" + dir_.File("o.json")},
       "[main] Output JSON file is the log file: " + dir_.File("o.json")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    vtrx_test::WriteFile(cfg, c.config);
    std::vector<std::string> args = c.args;
    if (!c.config.empty()) args.insert(args.begin(), "--config=" + cfg);
    const ParseRun r = Parse(args);
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.out.find("] ERROR: " + c.message), std::string::npos) << r.out;
    EXPECT_FALSE(r.args.client);
    EXPECT_EQ(vtrx_test::ReadFile(cfg), c.config);
    EXPECT_EQ(vtrx_test::ReadFile(dir_.File("enc.bin")), encText);
    g_log_context.logFilePath.clear();
  }
  // A device may serve several roles.
  vtrx_test::WriteFile(cfg, R"({"outputJsonFile": "/dev/null"})");
  const ParseRun devices = Parse({"--config=" + cfg, "https://a/", "/dev/null", "--lf=/dev/null"});
  EXPECT_EQ(devices.rc, 0) << devices.out;
}

TEST_F(ArgumentsTest, LogFileOptionFeedsTheCurrentContext) {
  const ParseRun r = Parse({"--lf=" + dir_.File("run.log"), "--verbose", "example.com"});
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(g_log_context.logFilePath, dir_.File("run.log"));
  EXPECT_NE(vtrx_test::ReadFile(dir_.File("run.log")).find("[main] No scheme provided, using: https://example.com"),
            std::string::npos);
}

// The host prepares several requests at once, each with its own log context.
TEST_F(ArgumentsTest, ConcurrentCallsKeepTheirOwnContexts) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::vector<int> codes(kThreads, -1);
  vtrx_test::StdoutCapture quiet;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      LogContext context{"", MonotonicNs()};
      t_log_override = &context;
      for (int round = 0; round < 20; ++round) {
        ParsedArguments out;
        codes[i] = ParseArguments({L"host", L"--lf=" + Utf8ToWide(dir_.File("r" + std::to_string(i) + ".log")),
                                   L"--paper-size=T" + std::to_wstring(i), L"https://example.com/"},
                                  1, &out);
      }
      t_log_override = nullptr;
    });
  for (auto& t : threads) t.join();
  quiet.Stop();
  EXPECT_EQ(g_log_context.logFilePath, "");
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(codes[i], 0);
    const std::string log = vtrx_test::ReadFile(dir_.File("r" + std::to_string(i) + ".log"));
    size_t lines = 0;
    for (size_t pos = 0; (pos = log.find('\n', pos)) != std::string::npos; ++pos) ++lines;
    EXPECT_EQ(lines, 20u);
    EXPECT_NE(log.find("Unknown paper size: T" + std::to_string(i) + "."), std::string::npos);
  }
}

}  // namespace
