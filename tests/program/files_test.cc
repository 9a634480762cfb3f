// Vantorix.Cef and the files around a run: paths given relative to the caller, outputs
// that cannot be written, and a run ended by a signal.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "common/crypto.h"
#include "tests/support/conversion.h"
#include "tests/support/fixture_server.h"
#include "tests/support/pdf_tools.h"
#include "tests/support/process.h"

using namespace vtrx_test;

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The names in a directory, sorted.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Waits until the server has seen a request for path (the run got that far); false when
// the run ended first.
bool WaitForRequest(const FixtureServer& server, const std::string& path, const BackgroundCommand& run) {
  bool ended = false;
  const bool seen = WaitUntil(
      [&] {
        ended = kill(run.pid(), 0) != 0;
        return ended || Contains(server.RequestLog(), "\"path\": \"" + path);
      },
      kEventuallyMs);
  return seen && !ended;
}

// A character device standing in for a real one, so that no test writes to /dev; "" when
// this machine does not let us make one.
std::string MakeDevice(const std::string& path, unsigned major, unsigned minor) {
  return mknod(path.c_str(), S_IFCHR | 0666, makedev(major, minor)) == 0 ? path : "";
}

bool IsCharDevice(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

const char kFast[] = R"({"conversionDelay": 0})";

class FilesTest : public ::testing::Test {
 protected:
  FixtureServer server_;
  ConversionSandbox box_;
};

// The program moves to its own folder after reading its arguments; every path it was
// given still means what it meant in the caller's folder.
TEST_F(FilesTest, RelativePathsAreTheCallersOnes) {
  TempDir cwd;
  const std::string tmp = cwd.File("tmp");
  std::filesystem::create_directories(tmp);
  std::filesystem::create_directories(cwd.File("sub"));
  std::filesystem::create_directories(cwd.File("data"));
  WriteFile(cwd.File("named.json"), R"({"conversionDelay": 0, "output": "named.pdf", "outputJsonFile": "named-info.json",)"
                                    R"( "buildParseInfo": true})");
  WriteFile(cwd.File("info.json"), R"({"conversionDelay": 0, "buildParseInfo": true})");
  const std::vector<uint8_t> sealed = EncryptOutput(
      R"({"conversionDelay": 0, "buildParseInfo": true, "url": ")" + server_.Url("/hello.html") + "\"}");
  WriteFile(cwd.File("data/in.bin"), std::string(sealed.begin(), sealed.end()));
  const std::string page = server_.Url("/hello.html");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> written;  // relative to the caller's folder
  } cases[] = {
      {{"--config=named.json", "--lf=rel.log", page}, {"named.pdf", "named-info.json", "rel.log"}},
      {{page, "sub/out.pdf"}, {"sub/out.pdf"}},
      {{"--config=info.json", page}, {"output.pdf", "output.json"}},
      {{"--dd=data", "--is=in.bin", "--of=out.pdf", "--os=out.json"}, {"data/out.pdf", "data/out.json"}},
  };
  const std::string programDir = std::filesystem::path(VTRX_PROGRAM).parent_path().string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    std::vector<std::string> argv{VTRX_PROGRAM};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    BackgroundCommand run(argv, {"TMPDIR=" + tmp}, cwd.path());
    const CommandResult r = run.Wait(180000);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    for (const std::string& name : c.written) {
      EXPECT_TRUE(FileExists(cwd.File(name))) << name << "\n" << r.out;
      EXPECT_FALSE(FileExists(programDir + "/" + std::filesystem::path(name).filename().string())) << name;
    }
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "no temporary folder left";
  }
  EXPECT_EQ(ReadPdfInfo(cwd.File("named.pdf")).pages, 1);
  EXPECT_TRUE(Contains(ReadFile(cwd.File("named-info.json")), "\"parseInfo\""));
  // One log, with the lines from before and after the change of directory.
  const std::string log = ReadFile(cwd.File("rel.log"));
  EXPECT_TRUE(Contains(log, "[main] Output: " + cwd.File("named.pdf"))) << log;
  EXPECT_TRUE(Contains(log, "[PdfClient] PDF saved to: " + cwd.File("named.pdf"))) << log;
  // The data directory holds the run's browser profile too.
  EXPECT_FALSE(Names(cwd.File("data")).size() <= 3) << "Chromium's profile in the data directory";
}

// A print or capture that fails leaves what was at the output path as it was, and says why.
TEST_F(FilesTest, AFailedWriteLeavesWhatWasThere) {
  TempDir dir;
  const std::string page = server_.Url("/program/four_pages.html");
  std::filesystem::create_directory(dir.File("a-dir"));
  WriteFile(dir.File("old.pdf"), "an earlier document");
  const std::string full = MakeDevice(dir.File("full"), 1, 7);
  const std::string null = MakeDevice(dir.File("null"), 1, 3);
  struct Case {
    std::string name, output, config, message;  // message: "" for success
  };
  std::vector<Case> cases = {
      {"refused page range", dir.File("old.pdf"), R"({"conversionDelay": 0, "pageRanges": "9-12"})",
       "PrintToPDF failed for: " + dir.File("old.pdf") + " (Page range"},
      {"directory", dir.File("a-dir"), kFast, "PrintToPDF failed for: " + dir.File("a-dir") + " (Is a directory)"},
      {"png into a directory", dir.File("a-dir"), R"({"conversionDelay": 0, "outputFormat": "png"})",
       "Failed to write output file: " + dir.File("a-dir") + " (Is a directory)"},
  };
  if (!full.empty()) {
    cases.push_back({"full device", full, kFast, "PrintToPDF failed for: " + full + " (No space left on device)"});
    cases.push_back({"png into a full device", full, R"({"conversionDelay": 0, "outputFormat": "png"})",
                     "Failed to write output file: " + full + " (No space left on device)"});
    // A device is written in place: a PDF can go to /dev/stdout or /dev/null.
    cases.push_back({"null device", null, kFast, ""});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = Names(dir.path());
    std::vector<std::string> args{VTRX_PROGRAM, page, c.output};
    WriteFile(dir.File("config.json"), c.config);
    args.push_back("--config=" + dir.File("config.json"));
    const CommandResult r = RunCommand(args, {"TMPDIR=" + dir.File("tmp")}, 180000);
    if (c.message.empty()) {
      EXPECT_EQ(r.exit_code, 0) << r.out;
    } else {
      EXPECT_EQ(r.exit_code, 1) << r.out;
      EXPECT_TRUE(Contains(r.out, "ERROR: [PdfClient] " + c.message)) << r.out;
    }
    EXPECT_EQ(ReadFile(dir.File("old.pdf")), "an earlier document");
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("a-dir")));
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("a-dir")));
    if (!full.empty()) {
      EXPECT_TRUE(IsCharDevice(full) && IsCharDevice(null));
    }
    // Nothing else appears but the output JSON of a failure.
    std::vector<std::string> after = Names(dir.path());
    std::erase_if(after, [](const std::string& n) { return n.ends_with(".json") || n == "tmp"; });
    std::vector<std::string> expected = before;
    std::erase_if(expected, [](const std::string& n) { return n.ends_with(".json") || n == "tmp"; });
    EXPECT_EQ(after, expected);
  }
  if (full.empty()) GTEST_SKIP() << "no device nodes here (mknod refused)";
}

// Under a file size limit (a full disk, as far as the program can tell), no output is
// left cut short, and the run fails when the file was the document or an output JSON
// that the settings ask for.
class FullDiskTest : public FilesTest {
 protected:
  // Past the limit a write fails with EFBIG instead of ending the process; the program
  // inherits this from us.
  void SetUp() override { signal(SIGXFSZ, SIG_IGN); }
  void TearDown() override { signal(SIGXFSZ, SIG_DFL); }

  // Runs a page of the body under a 1 MiB limit, over an earlier output and output JSON.
  // The limit is set on the running program while an image of its page is held at the
  // server, so that Chromium, started earlier, runs without it.
  Conversion RunUnderLimit(const std::string& body, const std::string& config, const std::string& output) {
    const std::string key = "limit" + std::to_string(++held_);
    const std::string url = server_.Url("/html?body=" + QueryEncode(body + "<img src=\"/held?key=" + key + "\">"));
    RunningConversion running = box_.Start(url, config, output);
    WriteFile(running.conversion.output, "earlier");
    WriteFile(running.conversion.json_path, "earlier json");
    if (!WaitForRequest(server_, "/held?key=" + key, *running.command)) {
      ADD_FAILURE() << "the page never asked for its held image";
      return running.Finish();
    }
    const rlimit limit{1 << 20, 1 << 20};
    EXPECT_EQ(prlimit(running.command->pid(), RLIMIT_FSIZE, &limit, nullptr), 0);
    server_.Release(key);
    const Conversion r = running.Finish();
    // Beside the earlier files nothing is left, no temporary file either.
    const std::string dir = std::filesystem::path(r.output).parent_path().string();
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"config.json", std::filesystem::path(r.json_path).filename().string(),
                                                     std::filesystem::path(r.output).filename().string(), "tmp"}));
    EXPECT_FALSE(r.Leftovers());
    return r;
  }
  int held_ = 0;
};

const char kNoise[] = "<img src=\"/noise.png?w=1000&h=1000\" style=\"width:700px\">";
const char kChatty[] = "<p>chatty</p><script>console.log('x'.repeat(3000000))</script>";

TEST_F(FullDiskTest, ADocumentThatDoesNotFitFailsTheRunAndLeavesTheEarlierFile) {
  struct Case {
    std::string config, output, message;
  } cases[] = {
      {kFast, "out.pdf", "PrintToPDF failed for: "},
      {R"({"conversionDelay": 0, "outputFormat": "png"})", "out.png", "Failed to write output file: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const Conversion r = RunUnderLimit(kNoise, c.config, c.output);
    EXPECT_EQ(r.result.exit_code, 1) << r.Log();
    EXPECT_TRUE(Contains(r.result.out, "ERROR: [PdfClient] " + c.message + r.output + " (File too large)")) << r.Log();
    EXPECT_EQ(ReadFile(r.output), "earlier");
  }
}

TEST_F(FullDiskTest, AnOutputJsonThatDoesNotFitFailsTheRunOnlyWhenAskedFor) {
  // Asked for (parse information): the run fails, and its document does not replace the earlier one.
  const Conversion asked = RunUnderLimit(kChatty, R"({"conversionDelay": 0, "buildParseInfo": true})", "out.pdf");
  EXPECT_EQ(asked.result.exit_code, 1) << asked.Log();
  const std::string failed = "ERROR: [PdfClient] Failed to write output JSON: " + asked.json_path + " (File too large)";
  EXPECT_TRUE(Contains(asked.result.out, failed)) << asked.Log();
  EXPECT_EQ(asked.result.out.find(failed), asked.result.out.rfind(failed)) << "said once: " << asked.Log();
  EXPECT_EQ(ReadFile(asked.output), "earlier");
  EXPECT_EQ(ReadFile(asked.json_path), "earlier json");
  // Only for console messages: the run succeeds, with the failure in its log.
  const Conversion console = RunUnderLimit(kChatty, kFast, "out.pdf");
  EXPECT_EQ(console.result.exit_code, 0) << console.Log();
  EXPECT_TRUE(Contains(console.result.out, "ERROR: [PdfClient] Failed to write output JSON: " + console.json_path +
                                               " (File too large)"))
      << console.Log();
  EXPECT_EQ(ReadPdfInfo(console.output).pages, 1);
  EXPECT_EQ(ReadFile(console.json_path), "earlier json");
}

// An HTML string whose copy cannot be written is not converted as an empty page. The
// limit holds from the start here (Chromium needs far less at start-up).
TEST_F(FullDiskTest, AnHtmlStringThatDoesNotFitFailsTheRun) {
  const std::string setLimit =
      "import resource, os, sys; resource.setrlimit(resource.RLIMIT_FSIZE, (4 << 20, 4 << 20)); "
      "os.execv(sys.argv[1], sys.argv[1:])";
  TempDir dir;
  WriteFile(dir.File("big.json"), "{\"output\": \"" + dir.File("out.pdf") + "\", \"htmlString\": \"<p>" +
                                     std::string(5 << 20, 'x') + "</p>\"}");
  const CommandResult r = RunCommand({"python3", "-c", setLimit, VTRX_PROGRAM, "--config=" + dir.File("big.json")},
                                     {"TMPDIR=" + dir.File("tmp")}, 180000);
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_TRUE(Contains(r.out, "ERROR: [main] Failed to write HTML string to temp file: ")) << r.out;
  EXPECT_TRUE(Contains(r.out, "/index.html (File too large)")) << r.out;
  EXPECT_FALSE(FileExists(dir.File("out.pdf")));
  EXPECT_TRUE(std::filesystem::is_empty(dir.File("tmp"))) << "no temporary folder left";
}

// SIGTERM, SIGINT and SIGHUP end a run in the middle of a page: Chromium is shut down,
// the run's temporary folders (with the HTML string's copy) are removed, and the exit
// code is 128 + the signal.
TEST_F(FilesTest, ASignalEndsTheRunAndLeavesNothingBehind) {
  struct Case {
    int sig;
    std::string name, target, config;
  } cases[] = {
      {SIGTERM, "SIGTERM", server_.Url("/hang"), kFast},
      {SIGINT, "SIGINT", "",
       R"({"conversionDelay": 0, "htmlString": "<p>string</p><img src=\")" + server_.Url("/hang") + R"(\">"})"},
      {SIGHUP, "SIGHUP", server_.Url("/hang"), kFast},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.ClearLog();
    RunningConversion running = box_.Start(c.target, c.config);
    ASSERT_TRUE(WaitForRequest(server_, "/hang", *running.command));
    ASSERT_EQ(kill(running.command->pid(), c.sig), 0);
    const Conversion r = running.Finish();
    EXPECT_EQ(r.result.exit_code, 128 + c.sig) << r.Log();
    EXPECT_TRUE(Contains(r.result.out, "ERROR: [PdfClient] Conversion interrupted by " + c.name + ".")) << r.Log();
    EXPECT_TRUE(Contains(ReadFile(r.json_path), "interrupted by " + c.name));
    EXPECT_FALSE(FileExists(r.output));
    EXPECT_FALSE(r.Leftovers());
    EXPECT_TRUE(std::filesystem::is_empty(r.tmpdir));
  }
}

// A run killed with SIGKILL cannot remove its folders; the next run in the same TMPDIR
// removes them, and leaves alone the folders of a run that is still going.
TEST_F(FilesTest, TheFoldersOfAKilledRunGoWithTheNextRunAndALiveRunKeepsItsOwn) {
  TempDir shared;
  const std::vector<std::string> env{"TMPDIR=" + shared.path()};
  const auto hanging_run = [&] {
    server_.ClearLog();
    RunningConversion running = box_.Start(server_.Url("/hang"), kFast, "out.pdf", {}, env);
    EXPECT_TRUE(WaitForRequest(server_, "/hang", *running.command));
    return running;
  };

  RunningConversion killed = hanging_run();
  const std::vector<std::string> left = Names(shared.path());
  ASSERT_EQ(left.size(), 2u);
  ASSERT_EQ(kill(killed.command->pid(), SIGKILL), 0);
  killed.Finish();
  ASSERT_TRUE(WaitUntil([&] { return CountProcessesWithArg(shared.path()) == 0; }, kEventuallyMs));
  ASSERT_EQ(Names(shared.path()), left) << "SIGKILL leaves the folders";

  // The next run removes them as it starts, and keeps its own while it runs.
  RunningConversion live = hanging_run();
  EXPECT_TRUE(WaitUntil([&] { return !FileExists(shared.File(left[0])) && !FileExists(shared.File(left[1])); },
                        kEventuallyMs));
  const std::vector<std::string> own = Names(shared.path());
  EXPECT_EQ(own.size(), 2u);

  // A run beside it finishes and leaves the live run's folders alone.
  const Conversion beside = box_.Run("", R"({"conversionDelay": 0, "htmlString": "<p>beside</p>"})", "out.pdf", {},
                                     env);
  EXPECT_TRUE(beside.Succeeded()) << beside.Log();
  EXPECT_EQ(Names(shared.path()), own);

  ASSERT_EQ(kill(live.command->pid(), SIGTERM), 0);
  EXPECT_EQ(live.Finish().result.exit_code, 128 + SIGTERM);
  EXPECT_TRUE(std::filesystem::is_empty(shared.path()));
}

}  // namespace
