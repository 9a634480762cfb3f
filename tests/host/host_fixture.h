// End-to-end tests of Vantorix.Cef.Host: the test process is the host
// application. It loads the real library with dlopen, starts the engine on the
// engine directory of the built Vantorix.Cef and converts pages of the tests'
// own server. An engine starts once per process, so each test runs in a process
// of its own (ctest runs them so).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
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
  // loads the library.
  void Load(const std::map<std::string, std::string>& env = {}) {
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::string error;
    ASSERT_TRUE(lib_.Load(VTRX_HOST_LIBRARY, &error)) << error;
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
    return R"({"url": ")" + server_.Url(path) + R"(", "conversionDelay": 0)" + extra + "}";
  }
  int ChromiumProcesses() const { return CountProcessesWithArg(engineData_.path()); }

  HostLibrary lib_;
  FixtureServer server_;
  TempDir engineData_;
};

}  // namespace vtrx_test
