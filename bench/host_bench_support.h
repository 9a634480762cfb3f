// What the library benchmarks share: timing, request directories with their encrypted
// configuration, and a batch of asynchronous requests waited for together.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "common/crypto.h"
#include "tests/support/host_library.h"

namespace vtrx_bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

inline bool NonEmptyFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::file_size(path, ec) > 0 && !ec;
}

[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::exit(1);
}

// A request's data directory with its encrypted configuration.
inline std::string MakeRequestDir(const std::string& root, const std::string& name, const std::string& config) {
  const std::string dir = root + "/" + name;
  std::filesystem::create_directories(dir);
  const std::vector<uint8_t> bytes = EncryptOutput(config);
  std::ofstream(dir + "/config.dat", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return dir;
}

// Requests submitted at once through vtrx_convert_async; Wait returns when all have completed.
class Batch {
 public:
  explicit Batch(size_t n) : done_(n), status_(n, -1), left_(static_cast<int>(n)) {}

  void Submit(vtrx_test::HostLibrary& lib, int64_t id, const std::string& dir) {
    if (lib.convert_async(id, dir.c_str(), "config.dat", "out.pdf", "out.json", nullptr, &OnDone, this) != 0)
      Fail(lib.engine_last_error());
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return left_ == 0; });
  }
  Clock::time_point Done(size_t id) const { return done_[id]; }
  int Status(size_t id) const { return status_[id]; }

 private:
  static void OnDone(int64_t id, int status, const char*, void* user) {
    auto* b = static_cast<Batch*>(user);
    std::lock_guard<std::mutex> lock(b->mu_);
    b->done_[id] = Clock::now();
    b->status_[id] = status;
    if (--b->left_ == 0) b->cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Clock::time_point> done_;
  std::vector<int> status_;
  int left_;
};

}  // namespace vtrx_bench
