#include "cef/src/chromium_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace cefimpl {

ChromiumProcess::~ChromiumProcess() { Stop(0); }

bool ChromiumProcess::Launch(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                             std::string* error) {
  if (argv.empty()) {
    *error = "no Chromium binary given";
    return false;
  }
  if (access(argv[0].c_str(), X_OK) != 0) {
    *error = "Chromium binary not found or not executable: " + argv[0];
    return false;
  }
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    *error = std::string("socketpair failed: ") + strerror(errno);
    return false;
  }
  // The child's end is moved above 10 first, so that dup2 onto 3 and 4 cannot clobber it.
  int child_end = fcntl(sv[1], F_DUPFD_CLOEXEC, 11);
  close(sv[1]);
  if (child_end < 0) {
    close(sv[0]);
    *error = "cannot move the pipe end";
    return false;
  }

  // Everything the child needs is prepared before fork: only async-signal-safe calls after it.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    const size_t name_len = eq ? static_cast<size_t>(eq - *e) + 1 : std::strlen(*e);
    bool replaced = false;
    for (const auto& own : env) replaced = replaced || own.compare(0, name_len, *e, name_len) == 0;
    if (!replaced) envp.push_back(*e);
  }
  for (const auto& own : env) envp.push_back(const_cast<char*>(own.c_str()));
  envp.push_back(nullptr);
  const pid_t parent = getpid();
  int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);

  pid_t pid = fork();
  if (pid < 0) {
    close(sv[0]);
    close(child_end);
    if (devnull >= 0) close(devnull);
    *error = std::string("fork failed: ") + strerror(errno);
    return false;
  }
  if (pid == 0) {
    // Own process group, so that a clean-up can reach Chromium's own children too.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    // Standard streams first: /dev/null may sit on fd 3 or 4, which the pipe takes next.
    // Chromium's own output must never reach the pipe.
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    if (dup2(child_end, 3) < 0 || dup2(child_end, 4) < 0) _exit(127);
    // Nothing else of the parent's leaks into Chromium.
    syscall(SYS_close_range, 5, ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(child_end);
  if (devnull >= 0) close(devnull);
  setpgid(pid, pid);  // also from the parent, against the race with exec
  pid_ = pid;
  fd_ = sv[0];
  reaped_ = false;
  return true;
}

bool ChromiumProcess::HasExited() {
  if (pid_ <= 0 || reaped_) return true;
  int status;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_ || (r < 0 && errno == ECHILD)) {
    reaped_ = true;
    return true;
  }
  return false;
}

void ChromiumProcess::Stop(int grace_ms) {
  if (fd_ >= 0) {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    fd_ = -1;
  }
  if (pid_ <= 0) return;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
  while (!HasExited() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Chromium's helpers stay in its group; the group goes in any case.
  kill(-pid_, SIGKILL);
  if (!reaped_) {
    kill(pid_, SIGKILL);
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  pid_ = -1;
}

}  // namespace cefimpl
