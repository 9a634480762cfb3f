/*
 * Starts child processes for tests with posix_spawnp or fork, and reads /proc and plain files.
 * RunCommand collects a command's output through pipes under a deadline. BackgroundCommand sends
 * output to temp files, so a test can act on the running process before Wait reaps it. Both pass
 * our environment, with the given entries replacing entries of the same name. ChildUntilKilled
 * forks a copy that reports its set-up over a pipe and then sleeps until Kill. The /proc helpers
 * return "" or -1 rather than fail when a process has gone.
 */
#include "tests/support/process.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The children's environment starts from this process's own environ.
extern char** environ;

namespace vtrx_test {

namespace {

// Our environment with the "NAME=value" entries added, replacing entries of the same name.
std::vector<std::string> Environment(const std::vector<std::string>& env) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.push_back(*e);
  for (const auto& e : env) {
    // The match includes the '=', so "PATH=/x" removes "PATH=..." but keeps "PATHEXT=...". An
    // entry without '=' uses its whole text as the name.
    std::string name = e.substr(0, e.find('='));
    for (auto it = envs.begin(); it != envs.end();)
      it = it->compare(0, name.size() + 1, name + "=") == 0 ? envs.erase(it) : it + 1;
    envs.push_back(e);
  }
  return envs;
}

// The pointers point into the strings, which must outlive them and must not be resized. The
// trailing nullptr ends the array that posix_spawnp expects.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (auto& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         int timeout_ms) {
  CommandResult r;
  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps the pipe ends out of the child except as the dup2'd descriptors 1 and 2.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  std::vector<std::string> arg_strings = argv, envs = Environment(env);
  std::vector<char*> args = Pointers(arg_strings), envp = Pointers(envs);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // Our write ends are closed so that reads reach end of file once the child and its own children
  // close theirs. Without this the loop would run until the deadline.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return r;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  bool killed = false;
  while (open_fds > 0) {
    // The remaining time becomes poll's timeout, so the loop wakes at the deadline at the latest.
    // A failed or empty poll just recomputes it.
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) {
      // Once the deadline passes the child is killed, and exit_code stays -1 even if the child had
      // just exited.
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    if (poll(fds, 2, left) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR also lead to a read. It then returns 0 or -1, which closes that
      // descriptor and counts it as done.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!killed && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  return r;
}

// Stdout and stderr go to two mkstemp files. Their paths are kept so the destructor can unlink
// them. pid_ stays -1 when a file or the spawn fails, and Wait then returns the default result.
BackgroundCommand::BackgroundCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                     const std::string& cwd) {
  const char* t = getenv("TMPDIR");
  std::string base = std::string(t && *t ? t : "/tmp") + "/vtrx_cmd_XXXXXX";
  int out_fd = mkstemp(base.data());
  out_path_ = base;
  base = std::string(t && *t ? t : "/tmp") + "/vtrx_cmd_XXXXXX";
  int err_fd = mkstemp(base.data());
  err_path_ = base;
  if (out_fd < 0 || err_fd < 0) return;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  std::vector<std::string> arg_strings = argv, envs = Environment(env);
  std::vector<char*> args = Pointers(arg_strings), envp = Pointers(envs);
  if (posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
  // The child holds its own copies of these descriptors. Wait reads the files back by path.
  close(out_fd);
  close(err_fd);
}

ChildUntilKilled::ChildUntilKilled(const std::function<bool()>& setUp) {
  int done[2];
  if (pipe2(done, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    close(done[0]);
    // After answering, the child pauses forever and never returns into the forked copy of the
    // caller's code. Only a signal ends it.
    const char answer = setUp() ? '1' : '0';
    if (write(done[1], &answer, 1) != 1) _exit(1);
    for (;;) pause();
  }
  // Our write end is closed first, so that read sees end of file if the child dies before
  // answering. A failed fork also leaves ready_ false.
  close(done[1]);
  char answer = '0';
  ready_ = pid_ > 0 && read(done[0], &answer, 1) == 1 && answer == '1';
  close(done[0]);
}

// Reaping after SIGKILL leaves no zombie. Setting pid_ to -1 makes a later call, such as the
// destructor after Kill, do nothing.
void ChildUntilKilled::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

BackgroundCommand::~BackgroundCommand() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (!out_path_.empty()) unlink(out_path_.c_str());
  if (!err_path_.empty()) unlink(err_path_.c_str());
}

// Polls waitpid with WNOHANG every 20 ms until the child ends or the deadline passes. On timeout
// the child is killed and reaped, and exit_code stays -1. Clearing pid_ keeps the destructor from
// signalling a reaped pid.
CommandResult BackgroundCommand::Wait(int timeout_ms) {
  CommandResult r;
  if (pid_ <= 0) return r;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (done == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  } else if (done == pid_ && WIFEXITED(status)) {
    r.exit_code = WEXITSTATUS(status);
  }
  pid_ = -1;
  r.out = ReadFile(out_path_);
  r.err = ReadFile(err_path_);
  return r;
}

CommandResult RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& env,
                         int timeout_ms) {
  std::vector<std::string> argv{VTRX_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv, env, timeout_ms);
}

// Reads until read returns 0. An error partway through gives "" rather than partial text.
std::string ReadProcFile(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  return n < 0 ? "" : text;
}

// Searching for "\nVmHWM:" matches only at a line start. The offset 7 skips that text, and strtol
// skips the spaces before the number.
long PeakRssKb(pid_t pid) {
  const std::string status = ReadProcFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("\nVmHWM:");
  return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + 7, nullptr, 10);
}

// Goes back from the first match to the start of its line and reads the number after that line's
// "[+". For "a\n[+120ms] ready" and "ready", this gives 120.
long LogLineMs(const std::string& log, const std::string& text) {
  const size_t at = log.find(text);
  if (at == std::string::npos) return -1;
  const size_t start = log.rfind('\n', at);
  const size_t plus = log.find("[+", start == std::string::npos ? 0 : start);
  return plus == std::string::npos || plus > at ? -1 : std::strtol(log.c_str() + plus + 2, nullptr, 10);
}

// Each numeric /proc entry is a process. Its cmdline keeps the arguments NUL-separated, and
// std::string holds the NULs, so find searches across all of them.
int CountProcessesWithArg(const std::string& text) {
  int count = 0;
  DIR* d = opendir("/proc");
  if (!d) return 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const std::string cmd = ReadProcFile(std::string("/proc/") + e->d_name + "/cmdline");
    if (cmd.empty()) continue;  // zombies, kernel threads and processes gone meanwhile
    const std::string stat_line = ReadProcFile(std::string("/proc/") + e->d_name + "/stat");
    // The state letter follows the last ')' and a space. rfind is used because the name inside the
    // parentheses may itself contain ')'.
    size_t rp = stat_line.rfind(')');
    if (rp != std::string::npos && rp + 2 < stat_line.size() && stat_line[rp + 2] == 'Z') continue;
    // This test process itself is not counted.
    if (cmd.find(text) != std::string::npos && std::to_string(getpid()) != e->d_name) ++count;
  }
  closedir(d);
  return count;
}

TempDir::TempDir() {
  const char* t = getenv("TMPDIR");
  std::string base = t && *t ? t : "/tmp";
  std::string tmpl = base + "/vtrx_test_XXXXXX";
  // mkdtemp fills in the XXXXXX in place and creates the directory. It throws on failure because
  // the test cannot go on without it.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// A missing file gives "", the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
}

// This is true for any entry that stat reaches, directories included.
bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace vtrx_test
