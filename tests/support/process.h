// Running commands and looking at processes, for tests.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <sys/types.h>
#include <vector>

namespace vtrx_test {

struct CommandResult {
  int exit_code = -1;  // -1 when it did not exit normally (killed, or not started)
  std::string out;     // standard output
  std::string err;     // standard error
};

// Runs argv[0] (looked up in PATH) with the arguments and an optional extra
// environment ("NAME=value" entries added to ours); kills it after timeout_ms.
CommandResult RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                         int timeout_ms = 120000);

// A command started in the background, for a test that acts while it runs (sends it a
// signal, changes its limits). Its standard output and error go to files.
class BackgroundCommand {
 public:
  // cwd: the command's working directory (empty: ours).
  explicit BackgroundCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                             const std::string& cwd = "");
  ~BackgroundCommand();  // kills and reaps a command that still runs
  BackgroundCommand(const BackgroundCommand&) = delete;
  BackgroundCommand& operator=(const BackgroundCommand&) = delete;
  pid_t pid() const { return pid_; }
  // Waits for the command to end (killing it after timeout_ms) and returns what it did.
  CommandResult Wait(int timeout_ms = 120000);

 private:
  pid_t pid_ = -1;
  std::string out_path_, err_path_;
};

// A forked copy of this process that runs a set-up (holds a folder, starts an engine),
// tells whether it worked, and then waits to be killed with SIGKILL, which leaves what
// such a process leaves. Kill, or the destructor, kills and reaps it. Fork it while this
// process runs no other thread of its own.
class ChildUntilKilled {
 public:
  explicit ChildUntilKilled(const std::function<bool()>& setUp);
  ~ChildUntilKilled() { Kill(); }
  ChildUntilKilled(const ChildUntilKilled&) = delete;
  ChildUntilKilled& operator=(const ChildUntilKilled&) = delete;
  // Whether its set-up worked.
  bool ready() const { return ready_; }
  void Kill();

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// Runs the built Vantorix.Cef with the arguments.
CommandResult RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                         int timeout_ms = 120000);

// A /proc file's contents; "" when it cannot be read. A process can end between the
// listing of /proc and the read, which a stream would report by throwing.
std::string ReadProcFile(const std::string& path);

// A live process's peak resident set size (VmHWM) in kB; -1 once it has ended (a zombie
// has none). The peak only grows: the last reading before the end holds it up to then.
long PeakRssKb(pid_t pid);

// The milliseconds of the "[+<ms>ms] " prefix of the first log line that contains the
// text; -1 when there is none.
long LogLineMs(const std::string& log, const std::string& text);

// Number of live processes whose command line contains the text.
int CountProcessesWithArg(const std::string& text);

// How long a test waits for something that happens on its own (a process that ends,
// a request that arrives, a completion) before calling it lost: far beyond what a
// loaded machine needs, so that only a fault runs into it.
constexpr int kEventuallyMs = 60000;

// Polls until done() or timeoutMs have passed; the last answer of done(). For things
// that happen on their own; the bound only keeps a test that fails from hanging.
template <class F>
bool WaitUntil(F done, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A fresh empty directory under TMPDIR or /tmp, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
bool FileExists(const std::string& path);

}  // namespace vtrx_test
