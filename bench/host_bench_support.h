// What the library benchmarks share: timing, request directories with their encrypted
// configuration, and a batch of asynchronous requests waited for together.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>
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

// CPU time that the processes this one started (Chromium's) have used so far, in ms: all of
// them, and the GPU process (where Chromium composites each window) alone. The processes
// that ended count through the one that reaped them, so differences between two readings
// hold whatever ran in between.
struct ChildCpu {
  double all_ms = 0;
  double gpu_ms = 0;
};

inline ChildCpu ChildCpuNow() {
  struct Proc {
    pid_t parent;
    double own_ms, reaped_ms;
    bool gpu;
  };
  const double ms_per_tick = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::map<pid_t, Proc> procs;
  if (DIR* dir = opendir("/proc")) {
    while (dirent* e = readdir(dir)) {
      const pid_t pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      const std::string base = std::string("/proc/") + e->d_name;
      std::ifstream statFile(base + "/stat");
      const std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
      const size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      // After the command's name: the state is field 3, the parent 4, utime and stime 14 and
      // 15, the reaped children's cutime and cstime 16 and 17.
      std::istringstream fields(stat.substr(close + 2));
      std::vector<std::string> f(1, "");
      for (std::string x; f.size() < 16 && fields >> x;) f.push_back(x);
      if (f.size() < 16) continue;
      std::ifstream cmdFile(base + "/cmdline");
      const std::string cmd((std::istreambuf_iterator<char>(cmdFile)), std::istreambuf_iterator<char>());
      procs[pid] = {static_cast<pid_t>(std::atoi(f[2].c_str())),
                    (std::atof(f[12].c_str()) + std::atof(f[13].c_str())) * ms_per_tick,
                    (std::atof(f[14].c_str()) + std::atof(f[15].c_str())) * ms_per_tick,
                    cmd.find("--type=gpu-process") != std::string::npos};
    }
    closedir(dir);
  }
  ChildCpu cpu;
  const pid_t self = getpid();
  for (const auto& [pid, p] : procs) {
    bool ours = false;
    for (pid_t up = p.parent; up > 1 && !ours; up = procs.count(up) ? procs[up].parent : 0) ours = up == self;
    if (!ours) continue;
    cpu.all_ms += p.own_ms + p.reaped_ms;
    if (p.gpu) cpu.gpu_ms += p.own_ms;
  }
  return cpu;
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

  // log: the request's log file; empty for none.
  void Submit(vtrx_test::HostLibrary& lib, int64_t id, const std::string& dir, const std::string& log = "") {
    if (lib.convert_async(id, dir.c_str(), "config.dat", "out.pdf", "out.json", log.empty() ? nullptr : log.c_str(),
                          &OnDone, this) != 0)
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
