// The Chromium browser process: launch, the DevTools pipe, and clean-up.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace cefimpl {

class ChromiumProcess {
 public:
  ~ChromiumProcess();

  // Starts the binary with the arguments (argv[0] included) and the DevTools pipe on
  // fds 3 (Chromium reads) and 4 (Chromium writes). env entries ("NAME=value") are set
  // in Chromium's environment only, replacing inherited ones of the same name.
  // Returns false with an error text.
  bool Launch(const std::vector<std::string>& argv, const std::vector<std::string>& env, std::string* error);

  // Our end of the pipe, for reading and writing; -1 when not running.
  int fd() const { return fd_; }
  pid_t pid() const { return pid_; }

  // Closes our end (Chromium then exits by itself), waits up to grace_ms for the
  // exit, then kills the whole process group. Reaps only our own child.
  void Stop(int grace_ms);
  // True once the child has exited (reaped by us or by someone else).
  bool HasExited();

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  bool reaped_ = false;
};

}  // namespace cefimpl
