// The engine's start-up and shutdown through the real library: what it hands to
// Chromium, the host application's signal handlers, and the warm-up browser.
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>

#include "common/temp_path.h"
#include "tests/host/host_fixture.h"
#include "tests/support/pdf_tools.h"

using namespace vtrx_test;

namespace {

std::atomic<int> g_sigchld_seen{0};
void CountSigchld(int, siginfo_t*, void*) { g_sigchld_seen.fetch_add(1); }
void IgnoreSigterm(int) {}

// Forks a child that exits at once; whether the application's SIGCHLD handler saw it.
bool ChildExitReachesTheApplication() {
  const int before = g_sigchld_seen.load();
  const pid_t child = fork();
  if (child == 0) _exit(0);
  const bool seen = WaitUntil([&] { return g_sigchld_seen.load() > before; }, kEventuallyMs);
  waitpid(child, nullptr, 0);
  return seen;
}

// The longest a shutdown with no request running may take: closing Chromium (3 s of
// grace, then it is killed) and the end of the engine thread, on a loaded machine.
// Well short of the 30 s it waits for running requests and of a warm-up browser's time.
constexpr int64_t kShutdownWithNothingToWaitForMs = 25000;

std::string BrowserCommandLine() {
  for (int pid : ChromiumDescendants()) {
    const std::string cmd = LiveCommandLine(pid);
    if (!Contains(cmd, "--type=")) return cmd;
  }
  return "";
}

TEST_F(HostTest, StartUpHandsChromiumItsSettingsAndKeepsTheApplicationsSignalHandlers) {
  struct sigaction chld = {};
  chld.sa_sigaction = &CountSigchld;
  chld.sa_flags = SA_SIGINFO | SA_RESTART;
  ASSERT_EQ(sigaction(SIGCHLD, &chld, nullptr), 0);
  struct sigaction term = {};
  term.sa_handler = &IgnoreSigterm;
  ASSERT_EQ(sigaction(SIGTERM, &term, nullptr), 0);
  TempDir tmp;
  // An engine directory of its own with a "lib" subdirectory.
  TempDir engine;
  std::filesystem::create_symlink(VTRX_PROGRAM, engine.File("Vantorix.Cef"));
  std::filesystem::create_directory(engine.File("lib"));
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  setenv("LD_LIBRARY_PATH", "/old/lib", 1);
  Load({{"TMPDIR", tmp.path()},
        {"VTRX_HOST_SWITCHES", "  --vtrx-probe-a=1   --vtrx-probe-b  "},
        {"VTRX_HOST_CEF_LOG_SEVERITY", "Info"},
        {"VTRX_HOST_ZYGOTE", "0"},
        {"VTRX_HOST_SPARE_RENDERER", "1"}});
  // No data directory: a fresh one in TMPDIR. A trailing "/./" on the engine directory is dropped.
  const std::string engineDir = engine.path() + "/./";
  ASSERT_EQ(lib_.engine_init(engineDir.c_str(), nullptr, nullptr, 0, 1, 1), 0) << lib_.engine_last_error();

  std::vector<std::string> made;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path()))
    if (e.path().filename().string().rfind("vtrx_host_", 0) == 0) made.push_back(e.path().string());
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(std::string(getenv("LD_LIBRARY_PATH")), engine.File("lib") + ":" + engine.path() + ":/old/lib");
  EXPECT_STREQ(getenv("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/nonexistent/bus") << "an existing value stays";
  EXPECT_STREQ(getenv("FC_FONTATIONS"), "1");

  const std::string cmd = BrowserCommandLine() + " ";
  EXPECT_TRUE(Contains(cmd, " --vtrx-probe-a=1 --vtrx-probe-b ")) << cmd;
  EXPECT_TRUE(Contains(cmd, "--log-file=" + made[0] + "/cef.log ")) << cmd;
  EXPECT_TRUE(Contains(cmd, "--log-level=3 ")) << "a capitalised severity name is not known: fatal only. " << cmd;
  EXPECT_TRUE(Contains(cmd, "--user-data-dir=" + made[0])) << cmd;
  EXPECT_TRUE(Contains(cmd, "--no-zygote ")) << cmd;
  EXPECT_FALSE(Contains(cmd, "SpareRendererForSitePerProcess")) << "the spare renderer was asked for. " << cmd;
  EXPECT_TRUE(Contains(cmd, "--allow-file-access-from-files ")) << cmd;

  struct sigaction now = {};
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, &IgnoreSigterm);
  EXPECT_TRUE(ChildExitReachesTheApplication());
  HostRequest r(Config("/hello.html"));
  EXPECT_EQ(r.Convert(lib_), 0) << r.LogText();
  EXPECT_TRUE(ChildExitReachesTheApplication()) << "still after a request";
  ShutdownLeavesNoChromium();
  EXPECT_FALSE(std::filesystem::exists(made[0])) << "the data directory the library made is gone";
}

TEST_F(HostTest, AnApplicationThatExitsWithoutShuttingDownExitsCleanly) {
  HostRequest r(Config("/hello.html"));
  const pid_t child = fork();
  if (child == 0) {
    // The host application: start, convert, and leave without vtrx_engine_shutdown.
    HostLibrary lib;
    std::string error;
    if (!lib.Load(VTRX_HOST_LIBRARY, &error)) _exit(10);
    if (lib.engine_init(EngineDir().c_str(), engineData_.path().c_str(), nullptr, 0, 1, 1) != 0) _exit(11);
    if (r.Convert(lib) != 0) _exit(12);
    // Leaves with one request running and one queued.
    static HostRequest running(R"({"url": ")" + server_.Url("/slow?ms=3000") + R"("})");
    static HostRequest queued(R"({"url": ")" + server_.Url("/hello.html") + R"("})");
    auto ignore = [](int64_t, int, const char*, void*) {};
    if (running.ConvertAsync(lib, 1, ignore, nullptr) != 0 || queued.ConvertAsync(lib, 2, ignore, nullptr) != 0)
      _exit(13);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the application died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(r.HasOutput());
  EXPECT_TRUE(WaitUntil([&] { return ChromiumProcesses() == 0; }, kEventuallyMs))
      << "Chromium outlived the application";
}

// Another host application, in a process of its own: it loads the library and starts
// the engine, with the data directory given or none, and lives until Kill ends it as
// SIGKILL ends an application, with no shutdown and no clean-up.
class HostProcess : public ChildUntilKilled {
 public:
  explicit HostProcess(const std::string& dataDir = "")
      : ChildUntilKilled([&] {
          HostLibrary lib;
          std::string error;
          return lib.Load(VTRX_HOST_LIBRARY, &error) &&
                 lib.engine_init(DirectoryOf(VTRX_PROGRAM).c_str(), dataDir.empty() ? nullptr : dataDir.c_str(),
                                 nullptr, 0, 1, 1) == 0;
        }) {}
  // Whether its engine started.
  bool started() const { return ready(); }
};

// The folders the library made in a directory (and any named as it names them).
std::set<std::string> HostFolders(const std::string& dir) {
  std::set<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().rfind("vtrx_host_", 0) == 0) found.insert(e.path().string());
  return found;
}

// The one folder of after that is not in before; "" when there is not exactly one.
std::string NewFolder(const std::set<std::string>& before, const std::set<std::string>& after) {
  std::vector<std::string> added;
  for (const std::string& f : after)
    if (!before.count(f)) added.push_back(f);
  return added.size() == 1 ? added[0] : "";
}

// A host application killed with SIGKILL cannot remove the folder the library made for it
// (its data directory, or its own beside the one it was given); the next engine start in
// the same TMPDIR does, and leaves alone the folder of a host that is still running and a
// folder that a host application gave.
TEST_F(HostTest, TheFolderOfAKilledHostGoesWithTheNextStartAndLiveOrGivenFoldersStay) {
  // The library's folders go in a directory of the test's own, which outlives its engine.
  const std::string tmp = engineData_.path();
  setenv("TMPDIR", tmp.c_str(), 1);
  HostProcess live;
  ASSERT_TRUE(live.started());
  const std::string liveFolder = NewFolder({}, HostFolders(tmp));
  ASSERT_NE(liveFolder, "");
  HostProcess killed;
  ASSERT_TRUE(killed.started());
  const std::string leftover = NewFolder({liveFolder}, HostFolders(tmp));
  ASSERT_NE(leftover, "");
  // Named as the library names its own, but the application's.
  const std::string given = MakeUniqueTempPath("vtrx_host_");
  HostProcess killedWithGiven(given);
  ASSERT_TRUE(killedWithGiven.started());
  const std::string givenOwn = NewFolder({liveFolder, leftover, given}, HostFolders(tmp));
  ASSERT_NE(givenOwn, "");
  ASSERT_EQ(HostFolders(tmp), (std::set<std::string>{liveFolder, leftover, given, givenOwn}));
  killed.Kill();
  killedWithGiven.Kill();
  // Their Chromiums go with them.
  ASSERT_TRUE(WaitUntil([&] { return CountProcessesWithArg(leftover) + CountProcessesWithArg(given) == 0; },
                        kEventuallyMs));
  ASSERT_EQ(HostFolders(tmp), (std::set<std::string>{liveFolder, leftover, given, givenOwn}))
      << "SIGKILL leaves them";

  Load();
  ASSERT_EQ(lib_.engine_init(EngineDir().c_str(), nullptr, nullptr, 0, 1, 1), 0) << lib_.engine_last_error();
  const std::set<std::string> after = HostFolders(tmp);
  EXPECT_FALSE(after.count(leftover)) << "the killed host's folder is gone once the start has returned";
  EXPECT_FALSE(after.count(givenOwn)) << "so is the own folder of the killed host that was given one";
  EXPECT_TRUE(after.count(liveFolder));
  EXPECT_TRUE(after.count(given));
  const std::string own = NewFolder({liveFolder, leftover, given, givenOwn}, after);
  ASSERT_NE(own, "");
  live.Kill();
  EXPECT_TRUE(WaitUntil([&] { return CountProcessesWithArg(liveFolder) == 0; }, kEventuallyMs));
  ShutdownLeavesNoChromium();
  EXPECT_FALSE(FileExists(own)) << "the library removes its own folder at shutdown";
}

// The files created in folders, as inotify reports them. They are read after the fact:
// the reports wait in their queue however briefly a file lived.
class CreatedFiles {
 public:
  CreatedFiles() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~CreatedFiles() {
    if (fd_ >= 0) close(fd_);
  }
  CreatedFiles(const CreatedFiles&) = delete;
  CreatedFiles& operator=(const CreatedFiles&) = delete;
  bool Watch(const std::string& dir) {
    const int wd = fd_ < 0 ? -1 : inotify_add_watch(fd_, dir.c_str(), IN_CREATE);
    if (wd < 0) return false;
    dirs_[wd] = dir;
    return true;
  }
  // The paths created since the last call; false when the queue overflowed.
  bool Read(std::vector<std::string>* paths) {
    bool complete = true;
    alignas(struct inotify_event) char buffer[64 * 1024];
    ssize_t n;
    while ((n = read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* p = buffer; p < buffer + n;) {
        const auto* e = reinterpret_cast<const struct inotify_event*>(p);
        if (e->mask & IN_Q_OVERFLOW) complete = false;
        if (e->len > 0 && dirs_.count(e->wd)) paths->push_back(dirs_[e->wd] + "/" + e->name);
        p += sizeof(struct inotify_event) + e->len;
      }
    }
    return complete;
  }

 private:
  int fd_;
  std::map<int, std::string> dirs_;
};

// The sheets of a trimmed print with a page range are counted on a print of the whole
// page in a scratch file. It is made in the library's own folder, which the next start
// removes after a SIGKILL, never in the data directory the application gave, where a
// killed host would leave it for good.
TEST_F(HostTest, TheSheetCountingPrintGoesInTheLibrarysOwnFolder) {
  TempDir tmp;
  Start(1, {{"TMPDIR", tmp.path()}});
  const std::set<std::string> own = HostFolders(tmp.path());
  ASSERT_EQ(own.size(), 1u) << "the library's own folder, beside the data directory it was given";
  CreatedFiles created;
  ASSERT_TRUE(created.Watch(engineData_.path()));
  ASSERT_TRUE(created.Watch(*own.begin()));
  HostRequest r(Config("/hello.html", R"(, "pageRanges": "1")"));
  ASSERT_EQ(r.Convert(lib_), 0) << r.LogText();
  EXPECT_EQ(ReadPdfInfo(r.OutputPath()).pages, 1);

  std::vector<std::string> paths;
  ASSERT_TRUE(created.Read(&paths)) << "some creations went unreported";
  std::vector<std::string> scratch;
  for (const std::string& path : paths)
    if (Contains(path, "/.vtrx_sheets_")) scratch.push_back(path);
  ASSERT_EQ(scratch.size(), 1u) << r.LogText();
  EXPECT_EQ(DirectoryOf(scratch[0]), *own.begin());
  EXPECT_FALSE(FileExists(scratch[0])) << "read back and removed";
  ShutdownLeavesNoChromium();
  EXPECT_FALSE(FileExists(*own.begin())) << "the library removes its own folder at shutdown";
}

const char kChromiumExited[] = "Chromium exited during the conversion.";

// A request that hangs on the server and one queued behind it (limit 1); once the
// first has reached the server, the engine's Chromium browser process (not a
// renderer) is killed under it.
struct ChromiumKilledUnderARequest {
  ChromiumKilledUnderARequest(const std::string& hang, const std::string& next, Completions& done)
      : running(hang), queued(next), done(done) {}
  // reached tells when the first request has reached the server; before_kill runs then.
  bool Run(const HostLibrary& lib, const std::function<bool()>& reached, const std::function<void()>& before_kill) {
    if (running.ConvertAsync(lib, 1, &Completions::Callback, &done) != 0) return false;
    if (queued.ConvertAsync(lib, 2, &Completions::Callback, &done) != 0) return false;
    if (!WaitUntil(reached, kEventuallyMs)) return false;
    chromium = ChromiumDescendants();
    before_kill();
    for (int pid : chromium)
      if (!Contains(LiveCommandLine(pid), "--type=")) return kill(pid, SIGKILL) == 0;
    return false;
  }
  HostRequest running, queued;
  Completions& done;  // the fixture's, which outlives a test left early
  std::set<int> chromium;  // the killed Chromium's processes
};

TEST_F(HostTest, WhenChromiumDiesTheRunningRequestFailsAndANewChromiumServesTheRest) {
  Start(1);
  ChromiumKilledUnderARequest death(Config("/hang", kNoNavigationTimeout), Config("/hello.html"), done_);
  ASSERT_TRUE(death.Run(lib_, [&] { return ServerHits("/hang") == 1; }, [] {}));

  ASSERT_TRUE(death.done.WaitFor(2, kEventuallyMs)) << death.running.LogText() << death.queued.LogText();
  EXPECT_EQ(death.done.Find(1).status, 1);
  EXPECT_EQ(death.done.Find(1).message, kChromiumExited);
  EXPECT_FALSE(death.running.HasOutput());
  EXPECT_TRUE(Contains(death.running.OutputJson(), "Chromium browser process exited")) << death.running.OutputJson();
  // The queued one started while the new Chromium was coming up, and waited for it.
  EXPECT_EQ(death.done.Find(2).status, 0) << death.queued.LogText();
  EXPECT_TRUE(Contains(PdfText(death.queued.OutputPath()), "Hello from the fixture"));
  EXPECT_TRUE(AllEnded(death.chromium, kEventuallyMs)) << "the dead Chromium's helpers outlived it";
  EXPECT_EQ(lib_.engine_state(), 2);
  EXPECT_STREQ(lib_.engine_last_error(), "");

  HostRequest after(Config("/hello.html"));
  EXPECT_EQ(after.Convert(lib_), 0) << after.LogText();
  ShutdownLeavesNoChromium();
  EXPECT_EQ(lib_.engine_init(EngineDir().c_str(), nullptr, nullptr, 0, 1, 1), 1) << "no second start";
  EXPECT_STREQ(lib_.engine_last_error(), "Engine was shut down; it cannot start again in this process.");
  EXPECT_EQ(lib_.engine_state(), 4);
}

TEST_F(HostTest, WhenNoNewChromiumCanStartTheEngineFailsAndSaysWhy) {
  // Chromium through a link that goes away before Chromium dies.
  const char* given = getenv("VANTORIX_CHROMIUM");
  const std::string binary = given && *given ? given : "/usr/lib/chromium/chromium-headless-shell";
  TempDir bin;
  const std::string link = bin.File(std::filesystem::path(binary).filename().string());
  std::filesystem::create_symlink(binary, link);
  Start(1, {{"VANTORIX_CHROMIUM", link}});
  ChromiumKilledUnderARequest death(Config("/hang", kNoNavigationTimeout), Config("/hello.html"), done_);
  ASSERT_TRUE(death.Run(lib_, [&] { return ServerHits("/hang") == 1; }, [&] { std::filesystem::remove(link); }));
  // A text of this thread's own, which the engine's failure is to replace.
  EXPECT_EQ(lib_.convert(nullptr, nullptr, nullptr, nullptr, nullptr), 1);

  // A bounded number of tries, then the engine says why on every channel.
  const std::string lost =
      "Chromium exited and no new one could be started (5 starts in a row failed; the last: Chromium binary not "
      "found or not executable: " + link + ").";
  ASSERT_TRUE(death.done.WaitFor(2, 2 * kEventuallyMs));
  EXPECT_EQ(death.done.Find(1).message, kChromiumExited);
  EXPECT_EQ(death.done.Find(2).status, 1);
  EXPECT_EQ(death.done.Find(2).message, lost);
  EXPECT_EQ(lib_.engine_state(), 3);
  EXPECT_EQ(std::string(lib_.engine_last_error()), lost);
  HostRequest later(Config("/hello.html"));
  EXPECT_EQ(later.Convert(lib_), 1);
  EXPECT_EQ(std::string(lib_.engine_last_error()), lost);
  EXPECT_EQ(lib_.engine_init(EngineDir().c_str(), nullptr, nullptr, 0, 1, 1), 1);
  EXPECT_TRUE(WaitUntil([] { return ChromiumDescendants().empty(); }, kEventuallyMs)) << "a Chromium process was left";
  lib_.engine_shutdown();  // nothing left to do
  EXPECT_EQ(lib_.engine_state(), 3);
}

TEST_F(HostTest, AWarmUpBrowserLivesForItsTimeWhileRequestsRun) {
  // Long enough for the warm-up page to open on a slow machine before its time is up.
  constexpr int kWarmupMs = 15000;
  const auto started = std::chrono::steady_clock::now();
  Start(2, {{"VTRX_HOST_WARMUP_MS", std::to_string(kWarmupMs)}});
  // The defaults: no spare renderer, the zygote kept.
  const std::string cmd = BrowserCommandLine();
  EXPECT_TRUE(Contains(cmd, "SpareRendererForSitePerProcess")) << cmd;
  EXPECT_FALSE(Contains(cmd, "--no-zygote")) << cmd;
  EXPECT_TRUE(WaitUntil([] { return !ChromiumDescendants("renderer").empty(); }, kEventuallyMs))
      << "the warm-up page has a renderer";
  HostRequest r(Config("/hello.html"));
  EXPECT_EQ(r.Convert(lib_), 0) << r.LogText();
  // Then it closes by itself, not before its time, the engine still running.
  EXPECT_TRUE(WaitUntil([] { return ChromiumDescendants("renderer").empty(); }, kWarmupMs + kEventuallyMs));
  EXPECT_GE(MsSince(started), kWarmupMs);
  EXPECT_EQ(lib_.engine_state(), 2);
  const auto start = std::chrono::steady_clock::now();
  ShutdownLeavesNoChromium();
  EXPECT_LT(MsSince(start), kShutdownWithNothingToWaitForMs) << "nothing to wait for";
}

TEST_F(HostTest, ShutdownClosesAnOpenWarmUpBrowserAtOnce) {
  Start(1, {{"VTRX_HOST_WARMUP_MS", "600000"}});
  ASSERT_TRUE(WaitUntil([] { return !ChromiumDescendants("renderer").empty(); }, kEventuallyMs));
  const auto start = std::chrono::steady_clock::now();
  ShutdownLeavesNoChromium();
  EXPECT_LT(MsSince(start), kShutdownWithNothingToWaitForMs)
      << "the warm-up browser closes at once, not after its full wait";
}

TEST_F(HostTest, ShutdownRightAfterStartClosesTheWarmUpBrowserWhenItAppears) {
  Start(1, {{"VTRX_HOST_WARMUP_MS", "600000"}});
  const auto start = std::chrono::steady_clock::now();
  ShutdownLeavesNoChromium();
  EXPECT_LT(MsSince(start), kShutdownWithNothingToWaitForMs);
}

TEST_F(HostTest, NoWarmUpBrowserForATimeWithoutLeadingDigits) {
  Start(1, {{"VTRX_HOST_WARMUP_MS", "x100"}});
  // A warm-up browser would have been opened before this request's, which comes and goes.
  HostRequest r(Config("/hello.html"));
  EXPECT_EQ(r.Convert(lib_), 0) << r.LogText();
  EXPECT_TRUE(WaitUntil([] { return ChromiumDescendants("renderer").empty(); }, kEventuallyMs));
  const auto start = std::chrono::steady_clock::now();
  ShutdownLeavesNoChromium();
  EXPECT_LT(MsSince(start), kShutdownWithNothingToWaitForMs);
}

}  // namespace
