// Preparing and starting requests through the real library: the HTML string
// file, the log file, the navigation style, the browser background of a PNG and
// the per-process WebGL setting.
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "tests/host/host_fixture.h"
#include "tests/support/encrypted_file.h"
#include "tests/support/pdf_tools.h"

using namespace vtrx_test;

namespace {

// The alpha of a PNG's top-left pixel (255 for an RGB image), -1 when unreadable.
int TopLeftAlpha(const std::string& png) {
  const std::string script =
      "import struct,sys,zlib\n"
      "d=open(sys.argv[1],'rb').read();p=8;w=t=0;z=b''\n"
      "while p<len(d):\n"
      " n,=struct.unpack('>I',d[p:p+4]);k=d[p+4:p+8];b=d[p+8:p+8+n];p+=12+n\n"
      " if k==b'IHDR': w,h,dep,t=struct.unpack('>IIBB',b[:10])\n"
      " if k==b'IDAT': z+=b\n"
      "r=zlib.decompress(z)\n"
      "print(r[4] if t==6 else 255)\n";
  const CommandResult r = RunCommand({"python3", "-c", script, png});
  return r.exit_code == 0 ? std::atoi(r.out.c_str()) : -1;
}

// The rest of the first line of the log that holds the text after it, "" for none.
std::string LineRest(const std::string& log, const std::string& text) {
  const size_t at = log.find(text);
  if (at == std::string::npos) return "";
  const size_t start = at + text.size();
  return log.substr(start, log.find('\n', start) - start);
}

TEST_F(HostTest, RequestsArePreparedFromTheirDataDirectory) {
  TempDir logs;
  const std::string hostLog = logs.File("host.log");
  Start(2, {{"VTRX_HOST_LOG", hostLog}});

  // An HTML string without a base URL is written to a file of its own in the request's
  // data directory, which goes when the request ends.
  HostRequest html(R"({"htmlString": "<html><body><p>from a string</p></body></html>", "conversionDelay": 0})");
  ASSERT_EQ(html.Convert(lib_), 0) << html.LogText();
  const std::string written = LineRest(html.LogText(), "[host] HTML string written to temp file: ");
  EXPECT_EQ(written.rfind(html.File("index-"), 0), 0u) << html.LogText();
  EXPECT_FALSE(FileExists(written));
  EXPECT_TRUE(Contains(PdfText(html.OutputPath()), "from a string"));

  // With an https base URL the string is served at that URL; no file is written.
  HostRequest served(
      R"({"htmlString": "<html><body><p>served at its base</p></body></html>", "baseUrl": "https://pages.example/doc/",)"
      R"( "conversionDelay": 0})");
  ASSERT_EQ(served.Convert(lib_), 0) << served.LogText();
  EXPECT_FALSE(Contains(served.LogText(), "HTML string written"));
  EXPECT_TRUE(Contains(PdfText(served.OutputPath()), "served at its base"));

  // When that file cannot be written, nothing is queued. The data directory is /proc,
  // where not even root makes a file; the request's own files are reached from there.
  HostRequest blocked(R"({"htmlString": "<p>x</p>"})");
  const std::string up = ".." + blocked.dir() + "/";
  EXPECT_EQ(lib_.convert("/proc", (up + blocked.config()).c_str(), (up + blocked.output()).c_str(),
                         (up + blocked.json()).c_str(), blocked.log().c_str()),
            1);
  EXPECT_STREQ(lib_.engine_last_error(), "Failed to write the HTML string temp file.");
  EXPECT_TRUE(Contains(blocked.LogText(), "ERROR: [host] Failed to write HTML string to temp file: /proc/index-"))
      << blocked.LogText();
  EXPECT_FALSE(Contains(blocked.LogText(), "CreateBrowser"));

  // The host navigates directly whatever directNavigation says, and keeps its WebGL
  // setting, saying so once per process.
  const char kWebGl[] =
      "ERROR: [host] webGlEnabled=false requested, but the in-process engine was initialised with true; it is fixed "
      "per process.";
  HostRequest direct(Config("/hello.html", R"(, "directNavigation": false, "webGlEnabled": false)"));
  ASSERT_EQ(direct.Convert(lib_), 0) << direct.LogText();
  EXPECT_TRUE(Contains(direct.LogText(), "[host] CreateBrowser starting (direct)...")) << direct.LogText();
  EXPECT_TRUE(Contains(direct.LogText(), "[host] Navigation timeout set to 30000ms."));
  EXPECT_TRUE(Contains(direct.LogText(), kWebGl)) << direct.LogText();
  HostRequest again(Config("/hello.html", R"(, "webGlEnabled": false)"));
  ASSERT_EQ(again.Convert(lib_), 0);
  EXPECT_FALSE(Contains(again.LogText(), "webGlEnabled=")) << again.LogText();

  // POST fields need the preload navigation.
  HostRequest post(Config("/hello.html", R"(, "httpPostFields": {"field": "value"})"));
  ASSERT_EQ(post.Convert(lib_), 0) << post.LogText();
  EXPECT_TRUE(Contains(post.LogText(), "[host] CreateBrowser starting (preload)...")) << post.LogText();
  EXPECT_TRUE(Contains(server_.RequestLog(), R"("method": "POST", "path": "/hello.html")"));

  // Without a log file of its own, a request logs to VTRX_HOST_LOG.
  HostRequest unnamed(Config("/hello.html"));
  ASSERT_EQ(lib_.convert(unnamed.dir().c_str(), unnamed.config(), unnamed.output(), unnamed.json(), nullptr), 0);
  EXPECT_FALSE(FileExists(unnamed.log()));
  EXPECT_EQ(CountOf(ReadFile(hostLog), "[host] Conversion completed successfully."), 1) << ReadFile(hostLog);

  // A PNG without print backgrounds is captured on a transparent browser background.
  HostRequest clear(Config("/hello.html", R"(, "outputFormat": "png", "printBackground": false)"), "out.png");
  ASSERT_EQ(clear.Convert(lib_), 0) << clear.LogText();
  EXPECT_EQ(TopLeftAlpha(clear.OutputPath()), 0);
  HostRequest white(Config("/hello.html", R"(, "outputFormat": "png")"), "out.png");
  ASSERT_EQ(white.Convert(lib_), 0) << white.LogText();
  EXPECT_EQ(TopLeftAlpha(white.OutputPath()), 255);

  // An output named like the request's configuration is refused before anything runs.
  HostRequest self(Config("/hello.html"), "config.dat");
  const std::string config = ReadFile(self.File("config.dat"));
  EXPECT_EQ(self.Convert(lib_), 1);
  EXPECT_EQ(std::string(lib_.engine_last_error()),
            "Invalid conversion arguments (see the log). Output path is the config file: " + self.File("config.dat"));
  EXPECT_TRUE(Contains(self.LogText(), "ERROR: [main] Output path is the config file: " + self.File("config.dat")))
      << self.LogText();
  EXPECT_EQ(ReadFile(self.File("config.dat")), config);
  ShutdownLeavesNoChromium();
}

// The encrypted file form of text under a key other than the process's.
std::string EncryptUnderAnotherKey(const std::string& text) {
  std::vector<uint8_t> key(32, 0xA7);
  if (key == BuildConfigKey()) key[0] ^= 1;
  return EncryptUnder(key, text);
}

// Root reads and writes whatever a file's mode says. The library reads a request's
// configuration and tries its output folder on the calling thread, so this thread
// alone takes another user's file access for a while and meets the modes as anybody
// else does; the engine's thread keeps root's. For another user the modes hold anyway.
class AnotherUsersFileAccess {
 public:
  AnotherUsersFileAccess() : root_(geteuid() == 0) {
    if (!root_) return;
    setfsgid(kNobody);
    setfsuid(kNobody);
  }
  ~AnotherUsersFileAccess() {
    if (!root_) return;
    setfsuid(0);
    setfsgid(0);
  }
  // Whether this thread is held to the modes now (an invalid id changes nothing and
  // returns the current one).
  bool Holds() const { return !root_ || setfsuid(static_cast<uid_t>(-1)) == static_cast<int>(kNobody); }

 private:
  static constexpr uid_t kNobody = 65534;
  bool root_;
};

void NeverCalled(int64_t, int, const char*, void*) { ADD_FAILURE() << "a refused request's callback ran"; }

// Each way a request's files fail it, with no log file and no VTRX_HOST_LOG: the reason
// reaches the caller, naming what failed and where, never what the configuration holds.
TEST_F(HostTest, ARequestWhoseFilesFailItSaysWhyWithoutALog) {
  unsetenv("VTRX_HOST_LOG");
  Start(1);
  const std::string secret = "s3cret-Pa55word";
  const std::string config =
      R"({"url": ")" + server_.Url("/hello.html") + R"(", "conversionDelay": 0, "password": ")" + secret + "\"}";
  const std::vector<uint8_t> sealedBytes = EncryptOutput(config);
  const std::string sealed(sealedBytes.begin(), sealedBytes.end());
  const auto seal = [](const std::string& text) {
    const std::vector<uint8_t> bytes = EncryptOutput(text);
    return std::string(bytes.begin(), bytes.end());
  };
  // Plain text is refused for its length: it is given one that no encrypted file has.
  const std::string plain = config.size() % 16 ? config : config + " ";

  TempDir top;
  chmod(top.path().c_str(), 0755);  // reached by another user
  const char kInvalid[] = "Invalid conversion arguments (see the log). ";
  const char kUndecryptable[] = "Failed to decrypt config: Encrypted data has invalid length";
  struct Case {
    std::string name;
    std::string content;  // of config.dat; no directory at all when empty
    mode_t mode;
    std::string message;       // the text the caller reads, with config.dat's path for %
    std::string orStartsWith;  // another acceptable start, "" for none
  } cases[] = {
      {"plain", plain, 0755, kInvalid + std::string(kUndecryptable), ""},
      {"truncated", sealed.substr(0, sealed.size() - 5), 0755, kInvalid + std::string(kUndecryptable), ""},
      // A key that is not the process's finds no valid padding (15 times in 16), or a
      // text that is not JSON.
      {"another-key", EncryptUnderAnotherKey(config), 0755,
       kInvalid + std::string("Failed to decrypt config: Invalid PKCS7 padding"),
       kInvalid + std::string("Config file is not a valid JSON object: % (JSON ")},
      {"not-json", seal("password=" + secret), 0755,
       kInvalid + std::string("Config file is not a valid JSON object: % (JSON syntax error at line 1, column 1)"), ""},
      {"deep", seal(R"({"password": ")" + secret + R"(", "x": )" + std::string(300, '[') + std::string(300, ']') + "}"),
       0755, kInvalid + std::string("Config file is not a valid JSON object: % (JSON nested deeper than 200 levels)"),
       ""},
      {"missing", "", 0755, kInvalid + std::string("Cannot open config file: % (No such file or directory)"), ""},
      {"unreadable", sealed, 0000, kInvalid + std::string("Cannot open config file: % (Permission denied)"), ""},
      // Readable, so the configuration is good; the document could never be written.
      {"unwritable", sealed, 0555, "Cannot write the output file: " + top.File("unwritable/out.pdf") +
                                       " (Permission denied)", ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = top.File(c.name);
    const std::string path = dir + "/config.dat";
    for (std::string* text : {&c.message, &c.orStartsWith})
      if (size_t at = text->find('%'); at != std::string::npos) text->replace(at, 1, path);
    if (!c.content.empty()) {
      std::filesystem::create_directory(dir);
      WriteFile(path, c.content);
      chmod(dir.c_str(), c.mode);
    }
    std::string blocking, queued;
    int blockingResult = -1, queuedResult = -1;
    {
      AnotherUsersFileAccess access;
      ASSERT_TRUE(access.Holds());
      blockingResult = lib_.convert(dir.c_str(), "config.dat", "out.pdf", "out.json", nullptr);
      blocking = lib_.engine_last_error();
      queuedResult = lib_.convert_async(1, dir.c_str(), "config.dat", "out.pdf", "out.json", "", &NeverCalled, nullptr);
      queued = lib_.engine_last_error();
    }
    EXPECT_EQ(blockingResult, 1);
    EXPECT_EQ(queuedResult, 1);
    EXPECT_EQ(queued, blocking) << "the same reason either way";
    EXPECT_TRUE(blocking == c.message || (!c.orStartsWith.empty() && blocking.rfind(c.orStartsWith, 0) == 0))
        << blocking;
    EXPECT_FALSE(Contains(blocking, secret)) << blocking;
    if (c.content.empty()) continue;
    chmod(dir.c_str(), 0755);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"config.dat"}) << "no log, output or probe was left";
  }
  // The engine was never troubled: the next request converts.
  HostRequest after(Config("/hello.html"));
  EXPECT_EQ(after.Convert(lib_), 0) << after.LogText();
  ShutdownLeavesNoChromium();
}

// The HTML string files in a directory.
std::vector<std::string> HtmlFilesIn(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".html") found.push_back(e.path().filename().string());
  return found;
}

// Two HTML strings in one data directory, whose name a URL would read otherwise: both
// are written while a hung request holds the only slot, then each request prints
// its own document, also with local files switched off.
TEST_F(HostTest, HtmlStringsOfRequestsInOneDataDirectoryStayApart) {
  Start(1);
  HostRequest hanging(Config("/hang", kNoNavigationTimeout));
  ASSERT_EQ(hanging.ConvertAsync(lib_, 1, &Completions::Callback, &done_), 0);
  ASSERT_TRUE(WaitUntil([&] { return ServerHits("/hang") == 1; }, kEventuallyMs));

  TempDir top;
  const std::string dir = top.File("data a#b");
  std::filesystem::create_directory(dir);
  const std::string names[] = {"alpha", "beta"};
  for (int i = 0; i < 2; ++i) {
    const std::string& n = names[i];
    const std::string config = R"({"htmlString": "<p>document )" + n + R"(</p>", "conversionDelay": 0,)" +
                               R"( "localFilesEnabled": )" + (i == 0 ? "true" : "false") + "}";
    const std::vector<uint8_t> bytes = EncryptOutput(config);
    WriteFile(dir + "/" + n + ".dat", std::string(bytes.begin(), bytes.end()));
    ASSERT_EQ(lib_.convert_async(2 + i, dir.c_str(), (n + ".dat").c_str(), (n + ".pdf").c_str(),
                                 (n + ".json").c_str(), (dir + "/" + n + ".log").c_str(), &Completions::Callback,
                                 &done_),
              0);
  }
  EXPECT_EQ(HtmlFilesIn(dir).size(), 2u);
  EXPECT_EQ(lib_.cancel(1), 0);
  ASSERT_TRUE(done_.WaitFor(3, 120000));

  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    const std::string log = ReadFile(dir + "/" + names[i] + ".log");
    EXPECT_EQ(done_.Find(2 + i).status, 0) << log;
    EXPECT_FALSE(Contains(log, "Blocked request")) << log;
    const std::string text = PdfText(dir + "/" + names[i] + ".pdf");
    EXPECT_TRUE(Contains(text, "document " + names[i])) << text;
    EXPECT_FALSE(Contains(text, "document " + names[1 - i])) << text;
  }
  EXPECT_TRUE(HtmlFilesIn(dir).empty()) << "the host removes the files it made";
  ShutdownLeavesNoChromium();
}

TEST_F(HostTest, WithoutVerboseModeTheLibraryWritesNothingToStandardOutput) {
  Start(1);
  TempDir out;
  fflush(stdout);
  const int saved = dup(1);
  const int file = open(out.File("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  dup2(file, 1);
  HostRequest fails(Config("/status/500"));
  const int failed = fails.Convert(lib_);
  HostRequest works(Config("/hello.html"));
  const int worked = works.Convert(lib_);
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(file);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(worked, 0);
  EXPECT_TRUE(Contains(fails.LogText(), "ERROR: [PdfClient] ")) << "the error is in the request's log";
  EXPECT_EQ(ReadFile(out.File("stdout")), "");
  ShutdownLeavesNoChromium();
}

const HostLibrary* g_lib = nullptr;
struct NestedCall {
  std::atomic<int> result{-1};
  std::string error;
};

TEST_F(HostTest, ACompletionCallbackThatCallsVtrxConvertIsRefusedInsteadOfHangingTheEngine) {
  Start(1);
  g_lib = &lib_;
  // Static: a callback that comes after a failed ASSERT (at TearDown's shutdown) still finds it.
  static NestedCall nested;
  HostRequest r(Config("/hello.html"));
  ASSERT_EQ(r.ConvertAsync(lib_, 1, [](int64_t, int, const char*, void* user) {
    auto* n = static_cast<NestedCall*>(user);
    HostRequest inner(R"({"url": "about:blank"})");
    const int result = inner.Convert(*g_lib);
    n->error = g_lib->engine_last_error();
    n->result = result;
  }, &nested), 0);
  ASSERT_TRUE(WaitUntil([&] { return nested.result != -1; }, kEventuallyMs));
  EXPECT_EQ(nested.result, 1);
  EXPECT_EQ(nested.error, "vtrx_convert: not allowed inside a completion callback (it runs on the engine thread).");
  // The engine is still serving.
  HostRequest after(Config("/hello.html"));
  EXPECT_EQ(after.Convert(lib_), 0);
  ShutdownLeavesNoChromium();
}

TEST_F(HostTest, DeepJsonFailsOnlyItsOwnRequestAndTheApplicationLivesOn) {
  Start(2);
  // A configuration nested 100,000 levels deep is refused with its reason (it crashed the caller's thread).
  const size_t n = 100000;
  HostRequest deep(R"({"url": ")" + server_.Url("/hello.html") + R"(", "x": )" + std::string(n, '[') +
                   std::string(n, ']') + "}");
  EXPECT_EQ(deep.Convert(lib_), 1);
  EXPECT_EQ(std::string(lib_.engine_last_error()), "Invalid conversion arguments (see the log). Config file is not a "
                                                   "valid JSON object: " + deep.File("config.dat") +
                                                   " (JSON nested deeper than 200 levels)");
  EXPECT_TRUE(Contains(deep.LogText(), "is not a valid JSON object: " + deep.File("config.dat") +
                                           " (JSON nested deeper than 200 levels)"))
      << deep.LogText();

  // A page that replaces JSON.stringify with a deep text (it crashed the engine with every
  // request in flight) converts beside another request; the engine serves the next one.
  HostRequest tampered(
      Config("/capture/tampered.html", R"(, "buildParseInfo": true, "webElementsSelectors": ["#cut"])"));
  HostRequest beside(Config("/hello.html"));
  ASSERT_EQ(tampered.ConvertAsync(lib_, 1, &Completions::Callback, &done_), 0);
  ASSERT_EQ(beside.ConvertAsync(lib_, 2, &Completions::Callback, &done_), 0);
  ASSERT_TRUE(done_.WaitFor(2, kEventuallyMs));
  EXPECT_EQ(done_.Find(1).status, 0) << tampered.LogText();
  EXPECT_EQ(done_.Find(2).status, 0) << beside.LogText();
  EXPECT_TRUE(Contains(tampered.OutputJson(), "\"htmlDocTitle\": \"Lone \xEF\xBF\xBD title\""))
      << tampered.OutputJson();
  HostRequest after(Config("/hello.html"));
  EXPECT_EQ(after.Convert(lib_), 0) << after.LogText();
  ShutdownLeavesNoChromium();
}

}  // namespace
