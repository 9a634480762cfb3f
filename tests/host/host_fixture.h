// End-to-end tests of Vantorix.Cef.Host: the test process is the host
// application. It loads the real library with dlopen, starts the engine on the
// engine directory of the built Vantorix.Cef and converts pages of the tests'
// own server. An engine starts once per process, so each test runs in a process
// of its own (ctest runs them so).
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <set>
#include <sstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/crypto.h"
#include "tests/support/fixture_server.h"
#include "tests/support/host_library.h"
#include "tests/support/process.h"

namespace vtrx_test {

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

// Keys for a page that never answers (/hang): without a navigation timeout nothing
// but the host's deadline ends its conversion, 30000 (the navigation's default) +
// 1 (printTimeout) + 60000 ms after it was queued, however slowly the browser starts.
const char kNoNavigationTimeout[] = R"(, "navigationTimeout": 0, "printTimeout": 1)";
constexpr int kHungDeadlineMs = 90001;

inline int64_t MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// A live (not zombie) process's command line, "" otherwise.
inline std::string LiveCommandLine(int pid) {
  const std::string stat = ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t rp = stat.rfind(')');
  if (rp == std::string::npos || rp + 2 >= stat.size() || stat[rp + 2] == 'Z') return "";
  std::string cmd = ReadProcFile("/proc/" + std::to_string(pid) + "/cmdline");
  for (char& c : cmd)
    if (c == '\0') c = ' ';
  return cmd;
}

// The Chromium processes below this test process (the browser, its zygotes,
// renderers and helpers); with a type ("renderer"), only those.
inline std::set<int> ChromiumDescendants(const std::string& type = "") {
  std::map<int, std::vector<int>> children;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      const std::string stat = ReadProcFile(std::string("/proc/") + e->d_name + "/stat");
      const size_t rp = stat.rfind(')');
      if (rp == std::string::npos) continue;
      std::istringstream rest(stat.substr(rp + 2));
      char state;
      int ppid = 0;
      rest >> state >> ppid;
      children[ppid].push_back(std::atoi(e->d_name));
    }
    closedir(d);
  }
  std::set<int> found;
  std::vector<int> todo = {static_cast<int>(getpid())};
  while (!todo.empty()) {
    const int pid = todo.back();
    todo.pop_back();
    for (int child : children[pid]) {
      todo.push_back(child);
      const std::string cmd = LiveCommandLine(child);
      if (!Contains(cmd, "chromium")) continue;
      if (type.empty() || Contains(cmd, "--type=" + type)) found.insert(child);
    }
  }
  return found;
}

// Whether every one of the processes has ended (zombies count as ended), within timeoutMs.
inline bool AllEnded(const std::set<int>& pids, int timeoutMs) {
  return WaitUntil(
      [&] {
        for (int pid : pids)
          if (!LiveCommandLine(pid).empty()) return false;
        return true;
      },
      timeoutMs);
}

// One request's data directory: the encrypted configuration, the output, the
// encrypted output JSON and a plain log file.
class HostRequest {
 public:
  explicit HostRequest(const std::string& configJson) {
    const std::vector<uint8_t> bytes = EncryptOutput(configJson);
    WriteFile(dir_.File(kConfig), std::string(bytes.begin(), bytes.end()));
  }
  explicit HostRequest(const std::string& configJson, const std::string& outputName) : HostRequest(configJson) {
    output_ = outputName;
  }

  const std::string& dir() const { return dir_.path(); }
  const char* config() const { return kConfig; }
  const char* output() const { return output_.c_str(); }
  const char* json() const { return kJson; }
  std::string log() const { return dir_.File(kLog); }

  std::string OutputPath() const { return dir_.File(output_); }
  bool HasOutput() const { return FileExists(OutputPath()); }
  // The decrypted output JSON, "" when there is none.
  std::string OutputJson() const {
    if (!FileExists(dir_.File(kJson))) return "";
    const std::string raw = ReadFile(dir_.File(kJson));
    try {
      return DecryptConfigBytes(std::vector<uint8_t>(raw.begin(), raw.end()));
    } catch (...) {
      return "<undecryptable>";
    }
  }
  std::string LogText() const { return FileExists(log()) ? ReadFile(log()) : ""; }
  std::string File(const std::string& name) const { return dir_.File(name); }

  int Convert(const HostLibrary& lib) const {
    return lib.convert(dir().c_str(), config(), output(), json(), log().c_str());
  }
  int ConvertAsync(const HostLibrary& lib, int64_t id, vtrx_completion_callback cb, void* user) const {
    return lib.convert_async(id, dir().c_str(), config(), output(), json(), log().c_str(), cb, user);
  }

 private:
  static constexpr const char* kConfig = "config.dat";
  static constexpr const char* kJson = "out.json";
  static constexpr const char* kLog = "request.log";
  TempDir dir_;
  std::string output_ = "out.pdf";
};

// Records completions; the callback's user data is the recorder.
class Completions {
 public:
  struct Entry {
    int64_t id;
    int status;
    std::string message;
    std::thread::id thread;
  };

  static void Callback(int64_t id, int status, const char* message, void* user) {
    auto* self = static_cast<Completions*>(user);
    {
      std::lock_guard<std::mutex> lock(self->mu_);
      self->entries_.push_back({id, status, message ? message : "<null>", std::this_thread::get_id()});
    }
    self->cv_.notify_all();
  }

  size_t Count() {
    std::lock_guard<std::mutex> lock(mu_);
    return entries_.size();
  }
  // Waits until at least n completions arrived; false on timeout.
  bool WaitFor(size_t n, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return entries_.size() >= n; });
  }
  std::vector<Entry> All() {
    std::lock_guard<std::mutex> lock(mu_);
    return entries_;
  }
  int CountFor(int64_t id) {
    std::lock_guard<std::mutex> lock(mu_);
    int n = 0;
    for (const auto& e : entries_) n += e.id == id;
    return n;
  }
  // The first completion of the id; id -1 and status -1 when there is none.
  Entry Find(int64_t id) {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& e : entries_)
      if (e.id == id) return e;
    return Entry{-1, -1, "", {}};
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Entry> entries_;
};

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool used = false;
    if (used) GTEST_SKIP() << "an engine starts once per process: run each test in its own process";
    used = true;
  }
  void TearDown() override {
    if (lib_.handle && lib_.engine_state() == 2) lib_.engine_shutdown();
  }

  // Sets the environment (read when the library loads and when the engine starts),
  // loads the library: the one that ships, or the tests' build with its hooks.
  void Load(const std::map<std::string, std::string>& env = {}, const char* library = VTRX_HOST_LIBRARY) {
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::string error;
    ASSERT_TRUE(lib_.Load(library, &error)) << error;
  }
  // Loads and starts the engine on the built program's directory.
  void Start(int maxConcurrent, const std::map<std::string, std::string>& env = {}) {
    Load(env);
    ASSERT_EQ(lib_.engine_init(EngineDir().c_str(), engineData_.path().c_str(), nullptr, 0, 1, maxConcurrent), 0)
        << lib_.engine_last_error();
  }
  static std::string EngineDir() { return DirectoryOf(VTRX_PROGRAM); }
  // A configuration for a page of the server, with extra keys (",\"k\": v" text).
  std::string Config(const std::string& path, const std::string& extra = "") const {
    const std::string delay = Contains(extra, "\"conversionDelay\"") ? "" : R"(, "conversionDelay": 0)";
    return R"({"url": ")" + server_.Url(path) + "\"" + delay + extra + "}";
  }
  int ChromiumProcesses() const { return CountProcessesWithArg(engineData_.path()); }
  // How many requests of the server's log went to paths containing the text.
  int ServerHits(const std::string& path) const { return CountOf(server_.RequestLog(), "\"path\": \"" + path); }
  // Shuts the engine down and checks that every Chromium process it started is gone.
  void ShutdownLeavesNoChromium() {
    const std::set<int> chromium = ChromiumDescendants();
    EXPECT_FALSE(chromium.empty()) << "the engine's Chromium was not found";
    lib_.engine_shutdown();
    EXPECT_EQ(lib_.engine_state(), 4);
    EXPECT_TRUE(AllEnded(chromium, kEventuallyMs)) << "a Chromium process outlived the shutdown";
    EXPECT_TRUE(ChromiumDescendants().empty());
  }

  HostLibrary lib_;
  FixtureServer server_;
  TempDir engineData_;
  // The test's completions: a member, so that a callback that still comes when a failed
  // ASSERT left the test early (the shutdown in TearDown ends what was in flight) finds it.
  Completions done_;
};

}  // namespace vtrx_test
