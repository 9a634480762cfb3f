/*
 * Runs the real argument and configuration reader end to end and checks what it produces. Each
 * fixture test writes a JSON file into a temporary directory, puts a --config= option first and a
 * positional URL last, and calls the shared runner. It then inspects the client record, the
 * parsed-arguments record and the exact text printed. The tests after the fixture call the
 * lower-level helpers directly: the JSON-suffix check, the single-argument readers, the typed
 * dictionary readers and the paper-size table. The fixture base clears the verbose flag, the log
 * path and two environment variables before and after each fixture test.
 */
#include "common/options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "include/cef_parser.h"
#include "tests/common/parse_runner.h"
#include "tests/support/process.h"

namespace {

using vtrx_test::Parse;
using vtrx_test::ParseRun;
using vtrx_test::ParseTest;
using StringMap = std::map<std::string, std::string>;
using Strings = std::vector<std::string>;

// A relative output name as the reader gives it back: fixed against the current directory.
std::string Here(const std::string& name) { return std::filesystem::current_path().string() + "/" + name; }

// Fixture that turns a JSON text and extra options into one full parse, so each case states only
// what differs from an empty configuration.
class OptionsTest : public ParseTest {
 protected:
  // Parses a configuration file with the given text plus the arguments; a URL is supplied.
  ParseRun WithConfig(const std::string& json, std::vector<std::string> args = {}) {
    // The file name is the same on every call, so a loop of cases inside one test overwrites the
    // previous case's text instead of piling up files.
    vtrx_test::WriteFile(dir_.File("config.json"), json);
    // The config option goes before the caller's options. In the expectations below, options
    // placed after it override the file, for example file navigationTimeout 1000 with
    // --navigation-timeout=2000 gives 2000.
    args.insert(args.begin(), "--config=" + dir_.File("config.json"));
    // The URL is positional and last; the expectations require it to beat a url key inside the
    // file.
    args.push_back("https://example.com/");
    return Parse(args);
  }
  // Owns the directory that holds config.json for the life of one test.
  vtrx_test::TempDir dir_;
};

// An empty object must print nothing and leave every field at its default, so this list also
// records the defaults that the other tests compare against.
TEST_F(OptionsTest, EmptyObjectGivesEveryDefault) {
  const ParseRun r = WithConfig("{}");
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_EQ(r.out, "");
  const PdfClient& c = r.client();
  EXPECT_EQ(c.url, "https://example.com/");
  // The default output name is relative, and the reader returns it joined to the current
  // directory, which is why Here() builds the expected path.
  EXPECT_EQ(c.outputPath, Here("output.pdf"));
  EXPECT_EQ(c.outputFormat, "pdf");
  EXPECT_EQ(c.htmlString, "");
  EXPECT_EQ(c.baseUrl, "");
  EXPECT_EQ(c.outputJsonFile, "");
  EXPECT_EQ(c.navigationTimeout, 30000);
  EXPECT_EQ(c.printTimeout, 60000);
  EXPECT_EQ(c.conversionDelay, 500);
  EXPECT_EQ(c.viewportWidth, 1024);
  EXPECT_EQ(c.viewportHeight, 0);
  EXPECT_EQ(c.mediaType, "screen");
  // These default paper dimensions differ from the A4 table row (595 by 842) checked at the end of
  // the file. So these exact values show that no paperSize was applied.
  EXPECT_EQ(c.paperWidth, 595.28);
  EXPECT_EQ(c.paperHeight, 841.89);
  EXPECT_EQ(c.marginTop, 0);
  EXPECT_EQ(c.marginBottom, 0);
  EXPECT_EQ(c.marginLeft, 0);
  EXPECT_EQ(c.marginRight, 0);
  EXPECT_FALSE(c.landscape);
  EXPECT_TRUE(c.printBackground);
  EXPECT_EQ(c.scale, 0);
  EXPECT_FALSE(c.displayHeaderFooter);
  EXPECT_FALSE(c.tagged);
  EXPECT_EQ(c.pageRanges, "");
  EXPECT_TRUE(c.allowPdfCut);
  EXPECT_FALSE(c.fitWideContent);
  EXPECT_FALSE(c.contentEndMarker);
  EXPECT_FALSE(c.contentEndInk);
  EXPECT_EQ(c.firstPageAvailableHeight, 0);
  EXPECT_FALSE(c.buildParseInfo);
  EXPECT_TRUE(c.enableJavascript);
  EXPECT_FALSE(c.startupModeManual);
  EXPECT_EQ(c.startupScript, "");
  EXPECT_EQ(c.windowStatus, "");
  EXPECT_EQ(c.postLoadingScript, "");
  EXPECT_EQ(c.postLoadingScriptDelayAfter, 20);
  EXPECT_EQ(c.customCSS, "");
  EXPECT_TRUE(c.lazyImagesLoadingEnabled);
  EXPECT_EQ(c.lazyImagesLoadingDelay, 40);
  EXPECT_TRUE(c.clickElementsSelectors.empty());
  EXPECT_EQ(c.clickElementsDelayBefore, 20);
  EXPECT_EQ(c.clickElementsDelayAfter, 0);
  EXPECT_TRUE(c.hiddenWebElementsSelectors.empty());
  EXPECT_EQ(c.visibleWebElementSelector, "");
  EXPECT_TRUE(c.webElementsSelectors.empty());
  EXPECT_TRUE(c.pdfBookmarkOptionsSelectors.empty());
  EXPECT_FALSE(c.ignoreSslErrors);
  EXPECT_TRUE(c.localFilesEnabled);
  EXPECT_TRUE(c.localhostEnabled);
  EXPECT_FALSE(c.enableOfflineMode);
  EXPECT_FALSE(c.renderOnTimeout);
  EXPECT_EQ(c.proxyUsername, "");
  EXPECT_EQ(c.proxyPassword, "");
  EXPECT_EQ(c.username, "");
  EXPECT_EQ(c.password, "");
  EXPECT_TRUE(c.httpRequestHeaders.empty());
  EXPECT_FALSE(c.persistentHttpRequestHeaders);
  EXPECT_TRUE(c.httpRequestCookies.empty());
  EXPECT_TRUE(c.httpPostFields.empty());
  EXPECT_EQ(c.loginPage, "");
  EXPECT_EQ(c.loginUsernameSelector, "");
  EXPECT_EQ(c.loginPasswordSelector, "");
  EXPECT_EQ(c.loginSubmitSelector, "");
  EXPECT_EQ(c.loginUsername, "");
  EXPECT_EQ(c.loginPassword, "");
  EXPECT_EQ(c.loginDelayBefore, 20);
  EXPECT_EQ(c.loginDelayAfter, 20);
  // With no httpCache key the mode is kClear, the same value the unknown-value cases below fall
  // back to.
  EXPECT_EQ(c.httpCache, HttpCacheMode::kClear);
  EXPECT_FALSE(c.serveHtmlAtBaseUrl);
  EXPECT_FALSE(c.encrypted);
  EXPECT_FALSE(c.directMode);
  EXPECT_EQ(c.navigationUrl, "");
  // Stays false because the fixture base reset it and the file has no verbose key.
  EXPECT_FALSE(g_verbose);
  // These flags are read from the parsed-arguments record rather than the client; printBackground
  // is expected on both.
  EXPECT_TRUE(r.args.webGlEnabled);
  EXPECT_FALSE(r.args.allowInsecureContent);
  EXPECT_EQ(r.args.proxyServer, "");
  EXPECT_TRUE(r.args.directNavigation);
  EXPECT_TRUE(r.args.printBackground);
}

// Gives every recognised key a value that differs from its default and from its neighbours, so a
// key wired to the wrong field shows up as a mismatch.
TEST_F(OptionsTest, EveryKeyReachesItsField) {
  const ParseRun r = WithConfig(R"({
    "output": "out.png", "outputFormat": "png", "outputJsonFile": "o.json",
    "navigationTimeout": 1, "printTimeout": 2, "conversionDelay": 3, "viewportWidth": 4, "viewportHeight": 5,
    "mediaType": "print", "paperWidth": 6, "paperHeight": 7, "marginTop": 8, "marginBottom": 9,
    "marginLeft": 10, "marginRight": 11, "printBackground": false, "scale": 12,
    "displayHeaderFooter": true, "tagged": true, "pageRanges": "1-2", "allowPdfCut": false, "fitWideContent": true,
    "contentEndMarker": true, "contentEndInk": true, "firstPageAvailableHeight": 13.5, "buildParseInfo": true,
    "startupModeManual": true, "startupScript": "s", "windowStatus": "ready", "postLoadingScript": "p",
    "postLoadingScriptDelayAfter": 14, "customCSS": "c", "lazyImagesLoadingEnabled": false,
    "lazyImagesLoadingDelay": 15, "clickElementsSelectors": ["#a"], "clickElementsDelayBefore": 16,
    "clickElementsDelayAfter": 17, "hiddenWebElementsSelectors": ["#h"], "visibleWebElementSelector": "#v",
    "webElementsSelectors": ["#w"], "pdfBookmarkOptionsSelectors": ["#b"], "ignoreSslErrors": true,
    "enableOfflineMode": true, "renderOnTimeout": true, "proxyUsername": "pu", "proxyPassword": "pp",
    "username": "u", "password": "pw", "httpRequestHeaders": {"X-A": "1"}, "persistentHttpRequestHeaders": true,
    "httpRequestCookies": {"k": "v"}, "httpPostFields": {"f": "g"}, "loginPage": "https://l/",
    "loginUsernameSelector": "#lu", "loginPasswordSelector": "#lp", "loginSubmitSelector": "#ls",
    "loginUsername": "lu", "loginPassword": "lp", "loginDelayBefore": 18, "loginDelayAfter": 19,
    "httpCache": "thirdParty", "webGlEnabled": false, "allowInsecureContent": true,
    "proxyHostName": "proxy:3128", "directNavigation": false, "enableJavascript": true
  })");
  ASSERT_EQ(r.rc, 0) << r.out;
  const PdfClient& c = r.client();
  // Both file-name keys come back joined to the current directory, just as the default output name
  // does.
  EXPECT_EQ(c.outputPath, Here("out.png"));
  EXPECT_EQ(c.outputFormat, "png");
  EXPECT_EQ(c.outputJsonFile, Here("o.json"));
  // The fields are grouped by type into one vector per type, so a single failure message lists
  // every mismatch of that type in order.
  EXPECT_EQ(std::vector<int>({c.navigationTimeout, c.printTimeout, c.conversionDelay, c.viewportWidth,
                              c.viewportHeight, c.scale, c.postLoadingScriptDelayAfter, c.lazyImagesLoadingDelay,
                              c.clickElementsDelayBefore, c.clickElementsDelayAfter, c.loginDelayBefore,
                              c.loginDelayAfter}),
            std::vector<int>({1, 2, 3, 4, 5, 12, 14, 15, 16, 17, 18, 19}));
  // firstPageAvailableHeight keeps its fraction 13.5, so double keys are not truncated the way int
  // keys are in the next test.
  EXPECT_EQ(std::vector<double>({c.paperWidth, c.paperHeight, c.marginTop, c.marginBottom, c.marginLeft,
                                 c.marginRight, c.firstPageAvailableHeight}),
            std::vector<double>({6, 7, 8, 9, 10, 11, 13.5}));
  EXPECT_EQ(Strings({c.mediaType, c.pageRanges, c.startupScript, c.windowStatus, c.postLoadingScript, c.customCSS,
                     c.visibleWebElementSelector, c.proxyUsername, c.proxyPassword, c.username, c.password,
                     c.loginPage, c.loginUsernameSelector, c.loginPasswordSelector, c.loginSubmitSelector,
                     c.loginUsername, c.loginPassword}),
            Strings({"print", "1-2", "s", "ready", "p", "c", "#v", "pu", "pp", "u", "pw", "https://l/", "#lu", "#lp",
                     "#ls", "lu", "lp"}));
  // The expected values are mostly true, with false only where the default is true
  // (printBackground, allowPdfCut, lazyImagesLoadingEnabled). That way each key must actually have
  // been applied.
  EXPECT_EQ(std::vector<bool>({c.printBackground, c.displayHeaderFooter, c.tagged, c.allowPdfCut,
                               c.fitWideContent, c.contentEndMarker, c.contentEndInk, c.buildParseInfo,
                               c.startupModeManual, c.lazyImagesLoadingEnabled, c.ignoreSslErrors,
                               c.enableOfflineMode, c.renderOnTimeout, c.persistentHttpRequestHeaders}),
            std::vector<bool>({false, true, true, false, true, true, true, true, true, false, true, true, true, true}));
  EXPECT_EQ(c.clickElementsSelectors, Strings{"#a"});
  EXPECT_EQ(c.hiddenWebElementsSelectors, Strings{"#h"});
  EXPECT_EQ(c.webElementsSelectors, Strings{"#w"});
  EXPECT_EQ(c.pdfBookmarkOptionsSelectors, Strings{"#b"});
  EXPECT_EQ(c.httpRequestHeaders, (StringMap{{"X-A", "1"}}));
  EXPECT_EQ(c.httpRequestCookies, (StringMap{{"k", "v"}}));
  EXPECT_EQ(c.httpPostFields, (StringMap{{"f", "g"}}));
  // The string thirdParty selects kThirdParty; matching is case-sensitive, as the "Clear" case
  // below shows.
  EXPECT_EQ(c.httpCache, HttpCacheMode::kThirdParty);
  // Output path and format are also copied onto the arguments record. webGlEnabled,
  // allowInsecureContent, proxyHostName and directNavigation are checked only there.
  EXPECT_EQ(r.args.outputPath, Here("out.png"));
  EXPECT_EQ(r.args.outputFormat, "png");
  EXPECT_FALSE(r.args.printBackground);
  EXPECT_FALSE(r.args.webGlEnabled);
  EXPECT_TRUE(r.args.allowInsecureContent);
  // The file key proxyHostName fills proxyServer on the arguments record.
  EXPECT_EQ(r.args.proxyServer, "proxy:3128");
  EXPECT_FALSE(r.args.directNavigation);
}

// Shows how each file value type is coerced, which wrong types fall back to the default, and how
// related keys combine. Each case is one whole parse.
TEST_F(OptionsTest, ValueTypesAndKeyInteractions) {
  struct Case {
    const char* json;
    std::function<void(const PdfClient&)> check;
    const char* error = nullptr;  // an error line the call must print
  } cases[] = {
      {R"({"conversionDelay": 250.9})", [](const PdfClient& c) { EXPECT_EQ(c.conversionDelay, 250); }},
      {R"({"conversionDelay": -250.9})", [](const PdfClient& c) { EXPECT_EQ(c.conversionDelay, -250); }},
      {R"({"conversionDelay": "250"})", [](const PdfClient& c) { EXPECT_EQ(c.conversionDelay, 500); }},
      {R"({"navigationTimeout": 3000000000})", [](const PdfClient& c) { EXPECT_EQ(c.navigationTimeout, 30000); }},
      {R"({"paperWidth": 600})", [](const PdfClient& c) { EXPECT_EQ(c.paperWidth, 600.0); }},
      {R"({"landscape": 1})", [](const PdfClient& c) { EXPECT_FALSE(c.landscape); }},
      {R"({"printBackground": "false"})", [](const PdfClient& c) { EXPECT_TRUE(c.printBackground); }},
      {R"({"mediaType": ""})", [](const PdfClient& c) { EXPECT_EQ(c.mediaType, "screen"); }},
      {R"({"mediaType": 5})", [](const PdfClient& c) { EXPECT_EQ(c.mediaType, "screen"); }},
      {R"({"webElementsSelectors": ["a", 1, null, "b"]})",
       [](const PdfClient& c) { EXPECT_EQ(c.webElementsSelectors, Strings({"a", "b"})); }},
      {R"({"webElementsSelectors": "a"})", [](const PdfClient& c) { EXPECT_TRUE(c.webElementsSelectors.empty()); }},
      {R"({"httpRequestHeaders": {"B": "2", "A": "1", "N": 3}})",
       [](const PdfClient& c) { EXPECT_EQ(c.httpRequestHeaders, (StringMap{{"A", "1"}, {"B", "2"}})); }},
      {R"({"httpRequestCookies": ["a"]})", [](const PdfClient& c) { EXPECT_TRUE(c.httpRequestCookies.empty()); }},
      {R"({"paperSize": "a4"})",
       [](const PdfClient& c) {
         // A lowercase a4 is not in the table, so the default dimensions stay and the error line
         // names the valid sizes.
         EXPECT_EQ(c.paperWidth, 595.28);
         EXPECT_EQ(c.paperHeight, 841.89);
       },
       "[main] Unknown paperSize in config: a4. Valid: Letter, Note, Legal, A0-A10, B0-B5, ArchA-E, Flsa, "
       "HalfLetter, Letter11x17, Ledger"},
      {R"({"paperSize": "A4", "paperHeight": 900})",
       [](const PdfClient& c) {
         // paperSize A4 supplies the table width 595, while the explicit paperHeight 900 replaces
         // the table's 842.
         EXPECT_EQ(c.paperWidth, 595);
         EXPECT_EQ(c.paperHeight, 900);
       }},
      {R"({"paperSize": "Ledger"})",
       [](const PdfClient& c) {
         // Ledger is 1224 by 792, the reverse of the Letter11x17 row checked in the table test.
         EXPECT_EQ(c.paperWidth, 1224);
         EXPECT_EQ(c.paperHeight, 792);
       }},
      {R"({"margin": 10, "marginTop": 5})",
       [](const PdfClient& c) {
         // margin 10 sets all four sides, then marginTop 5 changes only the top, giving 5, 10, 10,
         // 10.
         EXPECT_EQ(std::vector<double>({c.marginTop, c.marginBottom, c.marginLeft, c.marginRight}),
                   std::vector<double>({5, 10, 10, 10}));
       }},
      {R"({"margin": "10", "marginTop": 4})",  // present with another type: zero
       [](const PdfClient& c) {
         // A string margin gives 0 on the three sides that have no key of their own, and marginTop
         // 4 still applies.
         EXPECT_EQ(std::vector<double>({c.marginTop, c.marginBottom, c.marginLeft, c.marginRight}),
                   std::vector<double>({4, 0, 0, 0}));
       }},
      {R"({"elementsFile": "e.json"})", [](const PdfClient& c) { EXPECT_EQ(c.outputJsonFile, Here("e.json")); }},
      {R"({"outputJsonFile": "o.json", "elementsFile": "e.json"})",
       [](const PdfClient& c) { EXPECT_EQ(c.outputJsonFile, Here("o.json")); }},
      {R"({"outputJsonFile": "", "elementsFile": "e.json"})",
       [](const PdfClient& c) { EXPECT_EQ(c.outputJsonFile, Here("e.json")); }},
      {R"({"httpCache": "Clear"})", [](const PdfClient& c) { EXPECT_EQ(c.httpCache, HttpCacheMode::kClear); },
       "[main] Unknown httpCache value 'Clear'; using clear. Valid: clear, thirdParty, all"},
      {R"({"httpCache": "all"})", [](const PdfClient& c) { EXPECT_EQ(c.httpCache, HttpCacheMode::kAll); }},
      {R"({"url": "https://from-file/"})",  // the positional URL wins
       [](const PdfClient& c) { EXPECT_EQ(c.url, "https://example.com/"); }},
      {R"({"unknownKey": 1, "viewportWidth": 800})", [](const PdfClient& c) { EXPECT_EQ(c.viewportWidth, 800); }},
  };
  // Worked results from the table: 250.9 truncates to 250 and -250.9 to -250. 3000000000 is
  // outside int range and leaves 30000. A string, a number or an empty string given where another
  // type is expected keeps the default. Non-string array entries and map values are dropped.
  // elementsFile fills outputJsonFile only when that key is absent or empty.
  for (const auto& c : cases) {
    // Tags any failure with the case's JSON, since every case runs the same assertions.
    SCOPED_TRACE(c.json);
    const ParseRun r = WithConfig(c.json);
    // Even the cases that print an error must still return 0: a bad value in the file is reported
    // but does not stop the parse.
    ASSERT_EQ(r.rc, 0) << r.out;
    c.check(r.client());
    // A case with an error must print that line. A case without one must print nothing at all, so
    // an unexpected warning also fails.
    if (c.error)
      EXPECT_TRUE(r.Error(c.error)) << r.out;
    else
      EXPECT_EQ(r.out, "");
  }
}

// Runs options against a file that sets margin 7 and landscape false. Options apply in the order
// given, and a rejected value prints an error and keeps the value it had before.
TEST_F(OptionsTest, CommandLineOptionsInArgumentOrder) {
  struct Case {
    std::vector<std::string> args;
    std::function<void(const ParseRun&)> check;
    const char* error = nullptr;
  } cases[] = {
      {{"--margin=abc"},
       [](const ParseRun& r) { EXPECT_EQ(r.client().marginTop, 7); },
       "[main] Invalid value for --margin="},
      {{"--margin=3", "--margin-left=1"},
       [](const ParseRun& r) {
         // --margin=3 sets all four sides, then --margin-left=1 changes only the left, giving 3,
         // 3, 1, 3.
         const PdfClient& c = r.client();
         EXPECT_EQ(std::vector<double>({c.marginTop, c.marginBottom, c.marginLeft, c.marginRight}),
                   std::vector<double>({3, 3, 1, 3}));
       }},
      {{"--scale=12abc"}, [](const ParseRun& r) { EXPECT_EQ(r.client().scale, 12); }},
      {{"--viewport-width="}, [](const ParseRun& r) { EXPECT_EQ(r.client().viewportWidth, 1024); },
       "[main] Invalid value for --viewport-width="},
      {{"--print-timeout=4294967296"}, [](const ParseRun& r) { EXPECT_EQ(r.client().printTimeout, 60000); },
       "[main] Invalid value for --print-timeout="},
      {{"--paper-width=1e999"}, [](const ParseRun& r) { EXPECT_EQ(r.client().paperWidth, 595.28); },
       "[main] Invalid value for --paper-width="},
      {{"--paper-width=100", "--paper-size=Letter"}, [](const ParseRun& r) { EXPECT_EQ(r.client().paperWidth, 612); }},
      {{"--paper-size=Letter", "--paper-width=100"},
       [](const ParseRun& r) {
         // Paper size before width: width 100 wins while the height keeps Letter's 792. In the
         // reversed case just above, Letter's 612 wins instead.
         EXPECT_EQ(r.client().paperWidth, 100);
         EXPECT_EQ(r.client().paperHeight, 792);
       }},
      {{"--paper-size=letter"}, [](const ParseRun& r) { EXPECT_EQ(r.client().paperWidth, 595.28); },
       "[main] Unknown paper size: letter. Valid: Letter, Note, Legal, A0-A10, B0-B5, ArchA-E, Flsa, HalfLetter, "
       "Letter11x17, Ledger"},
      {{"--media-type="}, [](const ParseRun& r) { EXPECT_EQ(r.client().mediaType, ""); }},
      {{"--navigation-timeout=5", "--navigation-timeout=6"},
       [](const ParseRun& r) { EXPECT_EQ(r.client().navigationTimeout, 6); }},
      {{"--http-cache=ThirdParty"}, [](const ParseRun& r) { EXPECT_EQ(r.client().httpCache, HttpCacheMode::kClear); },
       "[main] Unknown httpCache value 'ThirdParty'; using clear. Valid: clear, thirdParty, all"},
      {{"--http-cache=all"}, [](const ParseRun& r) { EXPECT_EQ(r.client().httpCache, HttpCacheMode::kAll); }},
      {{"--proxy-server=p:1", "--proxy-username=u", "--proxy-password=", "--username=n", "--password=w"},
       [](const ParseRun& r) {
         // An empty --proxy-password= is accepted and stores an empty string rather than printing
         // an error.
         EXPECT_EQ(r.args.proxyServer, "p:1");
         EXPECT_EQ(r.client().proxyUsername, "u");
         EXPECT_EQ(r.client().proxyPassword, "");
         EXPECT_EQ(r.client().username, "n");
         EXPECT_EQ(r.client().password, "w");
       }},
      {{"--ignore-ssl-errors", "--allow-insecure-content", "--disable-local-files", "--disable-webgl",
        "--no-print-background", "--display-header-footer", "--tagged", "--content-end-ink", "--fit-wide-content",
        "--landscape", "--disable-javascript"},
       [](const ParseRun& r) {
         // Each switch flips one field, some on the client and some only on the arguments record;
         // the three checks cover all eleven switches.
         const PdfClient& c = r.client();
         EXPECT_TRUE(c.ignoreSslErrors && r.args.allowInsecureContent && !c.localFilesEnabled && !r.args.webGlEnabled);
         EXPECT_TRUE(!c.printBackground && !r.args.printBackground && c.displayHeaderFooter && c.tagged);
         EXPECT_TRUE(c.contentEndInk && c.fitWideContent && c.landscape && !c.enableJavascript);
       }},
      {{"--disable-localhost", "--output-format=PNG"},
       [](const ParseRun& r) {
         // The output format is stored as written, upper case included.
         EXPECT_FALSE(r.client().localhostEnabled);
         EXPECT_EQ(r.client().outputFormat, "PNG");
       }},
      {{"--unknown", "-x", "--landscape=1"}, [](const ParseRun& r) { EXPECT_FALSE(r.client().landscape); }},
  };
  // Worked results from the table: --margin=abc keeps the file's 7. --scale=12abc reads 12 without
  // any error. 4294967296 overflows int and 1e999 overflows double, so both print an error and
  // keep the default. An empty --media-type= is stored as empty, whereas an empty file mediaType
  // keeps screen. --unknown, -x and --landscape=1 are ignored silently.
  for (const auto& c : cases) {
    // Tags a failure with the first option of the case.
    SCOPED_TRACE(c.args.front());
    // The file's margin 7 is what a rejected --margin must leave in place, and landscape false is
    // what the unmatched --landscape=1 must leave.
    const ParseRun r = WithConfig(R"({"margin": 7, "landscape": false})", c.args);
    ASSERT_EQ(r.rc, 0) << r.out;
    c.check(r);
    if (c.error)
      EXPECT_TRUE(r.Error(c.error)) << r.out;
    else
      EXPECT_EQ(r.out, "");
  }
}

// Orders three sources: file, then command line, then the two environment variables, each of which
// can override both.
TEST_F(OptionsTest, PrecedenceOfFileOptionsAndEnvironment) {
  struct Case {
    const char* json;
    std::vector<std::string> args;
    const char* fit_env;     // VANTORIX_FIT_WIDE_CONTENT, null: unset
    const char* direct_env;  // VANTORIX_DIRECT_NAVIGATION
    int navigationTimeout;
    bool fitWideContent;
    bool directNavigation;
  } cases[] = {
      {R"({"navigationTimeout": 1000})", {}, nullptr, nullptr, 1000, false, true},
      {R"({"navigationTimeout": 1000})", {"--navigation-timeout=2000"}, nullptr, nullptr, 2000, false, true},
      {R"({"fitWideContent": false})", {}, "1", nullptr, 30000, true, true},
      {R"({})", {"--fit-wide-content"}, "0", nullptr, 30000, false, true},
      {R"({"fitWideContent": true})", {}, "yes", nullptr, 30000, true, true},
      {R"({})", {}, "", nullptr, 30000, false, true},
      {R"({})", {}, nullptr, "0abc", 30000, false, false},
      {R"({})", {}, nullptr, "no", 30000, false, true},
      {R"({"directNavigation": false})", {}, nullptr, "1", 30000, false, true},
      {R"({"directNavigation": false})", {}, nullptr, "true", 30000, false, false},
  };
  // The fit variable with 1 forces true over a file false, and with 0 forces false over
  // --fit-wide-content. The direct variable with 0abc gives false and with 1 overrides a file
  // false. Values such as yes, no, true or an empty string leave the earlier value alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.json) + (c.fit_env ? c.fit_env : "-") + (c.direct_env ? c.direct_env : "-"));
    // A null entry leaves the variable unset, which the fixture base guarantees at the start of
    // the test.
    if (c.fit_env) setenv("VANTORIX_FIT_WIDE_CONTENT", c.fit_env, 1);
    if (c.direct_env) setenv("VANTORIX_DIRECT_NAVIGATION", c.direct_env, 1);
    const ParseRun r = WithConfig(c.json, c.args);
    // Both variables are cleared before any assertion, so an ASSERT that stops the loop cannot
    // leave them set for the next test.
    unsetenv("VANTORIX_FIT_WIDE_CONTENT");
    unsetenv("VANTORIX_DIRECT_NAVIGATION");
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(r.client().navigationTimeout, c.navigationTimeout);
    EXPECT_EQ(r.client().fitWideContent, c.fitWideContent);
    EXPECT_EQ(r.args.directNavigation, c.directNavigation);
  }
}

// Checks the verbose option against the file's verbose key. When the key is present it decides,
// and any non-boolean value counts as off.
TEST_F(OptionsTest, VerboseOptionThenFileKey) {
  struct Case {
    const char* json;
    bool option;
    bool verbose;
  } cases[] = {
      {R"({})", true, true},
      {R"({"verbose": 1})", true, false},  // present but not a boolean: off again
      {R"({"verbose": false})", true, false},
      {R"({"verbose": true})", false, true},
      {R"({})", false, false},
  };
  for (const auto& c : cases) {
    // Cleared by hand because the fixture base resets the flag only once per test, not once per
    // case.
    g_verbose = false;
    // The run result is ignored; only the global flag is inspected.
    WithConfig(c.json, c.option ? std::vector<std::string>{"--verbose"} : std::vector<std::string>{});
    EXPECT_EQ(g_verbose, c.verbose) << c.json << c.option;
  }
  // The flag keeps its last value across conversions.
  g_verbose = true;
  // Neither an option nor a key is given, so the parse leaves the flag exactly as it found it.
  EXPECT_EQ(WithConfig("{}").rc, 0);
  EXPECT_TRUE(g_verbose);
}

// The suffix match ignores case and needs at least one character before it, so ".json" and "json"
// fail while a URL ending in data.json passes.
TEST(EndsWithJson, NeedsANameBeforeTheExtension) {
  struct Case {
    const wchar_t* arg;
    bool want;
  } cases[] = {{L"a.json", true},  {L"C.JSON", true}, {L".json", false}, {L"json", false},
               {L"a.jsonx", false}, {L"https://x.com/data.json", true}, {L"a.Json", true}};
  for (const auto& c : cases) EXPECT_EQ(EndsWithJson(c.arg), c.want);
}

TEST(ArgReaders, PrefixMatchAndFailureLeaveTheDestination) {
  std::string s = "keep";
  // The prefix must match in full: --media= is not --media-type=, so the call returns false and s
  // keeps "keep".
  EXPECT_FALSE(ArgString(L"--media=x", L"--media-type=", s));
  EXPECT_EQ(s, "keep");
  // The wide argument is converted to UTF-8, so é becomes the two bytes C3 A9.
  EXPECT_TRUE(ArgString(L"--media-type=caf\u00e9", L"--media-type=", s));
  EXPECT_EQ(s, "caf\xC3\xA9");
  int i = 9;
  double d = 9;
  // The numeric readers print their errors to standard output, so that output is captured for the
  // checks below.
  vtrx_test::StdoutCapture capture;
  // Without the = the prefix does not match, so the reader returns false and prints nothing.
  EXPECT_FALSE(ArgInt(L"--scale", L"--scale=", i));
  // A matching prefix with an unreadable value still returns true, so the option counts as
  // handled. However, i stays 9 and an error line is printed.
  EXPECT_TRUE(ArgInt(L"--scale=x", L"--scale=", i));
  // An empty value is unreadable as well: the reader returns true, d stays 9 and an error is
  // printed.
  EXPECT_TRUE(ArgDouble(L"--margin-top=", L"--margin-top=", d));
  const std::string out = capture.Stop();
  EXPECT_EQ(i, 9);
  EXPECT_EQ(d, 9);
  EXPECT_NE(out.find("ERROR: [main] Invalid value for --scale=\n"), std::string::npos);
  EXPECT_NE(out.find("ERROR: [main] Invalid value for --margin-top=\n"), std::string::npos);
}

// Checks how the typed dictionary readers coerce each JSON type, and when they fall back to the
// default passed in.
TEST(TypedReaders, TypesAndFallbacks) {
  CefRefPtr<CefValue> v = CefParseJSON(
      R"({"i": 7, "d": 2.75, "n": -2.75, "b": true, "s": "x", "z": null, "big": 1e12, "neg": -3000000000})",
      JSON_PARSER_RFC);
  ASSERT_TRUE(v);
  CefRefPtr<CefDictionaryValue> d = v->GetDictionary();
  EXPECT_EQ(GetIntOr(d, "i", 1), 7);
  // Doubles truncate toward zero: 2.75 gives 2 and -2.75 gives -2.
  EXPECT_EQ(GetIntOr(d, "d", 1), 2);
  EXPECT_EQ(GetIntOr(d, "n", 1), -2);
  EXPECT_EQ(GetIntOr(d, "b", 1), 1);
  // Values outside int range, 1e12 and -3000000000, give the fallback 1 instead of a wrapped
  // number.
  EXPECT_EQ(GetIntOr(d, "big", 1), 1);
  EXPECT_EQ(GetIntOr(d, "neg", 1), 1);
  // An int promotes to double exactly, giving 7.0.
  EXPECT_EQ(GetDoubleOr(d, "i", 1), 7.0);
  EXPECT_EQ(GetDoubleOr(d, "d", 1), 2.75);
  // A string is never parsed as a number; the fallback 1.5 comes back.
  EXPECT_EQ(GetDoubleOr(d, "s", 1.5), 1.5);
  EXPECT_EQ(GetDoubleOr(d, "missing", 1.5), 1.5);
  EXPECT_TRUE(GetBoolOr(d, "b", false));
  // A number is not read as a boolean: the 7 under "i" would be true if it were converted, yet the
  // fallback false comes back.
  EXPECT_FALSE(GetBoolOr(d, "i", false));
  // null is not false; the fallback true comes back.
  EXPECT_TRUE(GetBoolOr(d, "z", true));
  EXPECT_EQ(GetStringOr(d, "s"), "x");
  // A non-string gives an empty string.
  EXPECT_EQ(GetStringOr(d, "i"), "");
}

TEST(PaperSizes, TwentyNineExactRows) {
  // The table holds exactly 29 rows; the checks below test a spread of them.
  EXPECT_EQ(PaperSizes.size(), 29u);
  struct Case {
    const wchar_t* name;
    double w, h;
  } cases[] = {{L"Letter", 612, 792},    {L"A4", 595, 842},       {L"A10", 74, 105},  {L"B0", 2836, 4008},
               {L"ArchE", 2592, 3456},    {L"Ledger", 1224, 792},  {L"Letter11x17", 792, 1224},
               {L"HalfLetter", 396, 612}, {L"Flsa", 612, 936}};
  for (const auto& c : cases) {
    auto it = PaperSizes.find(c.name);
    ASSERT_NE(it, PaperSizes.end());
    EXPECT_EQ(it->second.width, c.w);
    EXPECT_EQ(it->second.height, c.h);
  }
  // Names are case-sensitive, which is why paperSize "a4" and --paper-size=letter are rejected
  // above.
  EXPECT_EQ(PaperSizes.count(L"a4"), 0u);
}

}  // namespace
