// Captures what the code under test writes to standard output (fd 1).
#pragma once

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace vtrx_test {

class StdoutCapture {
 public:
  StdoutCapture() {
    std::fflush(stdout);
    std::FILE* f = std::tmpfile();
    fd_ = dup(fileno(f));
    std::fclose(f);
    saved_ = dup(1);
    dup2(fd_, 1);
  }
  ~StdoutCapture() { Stop(); }
  // Restores standard output and returns what was written meanwhile.
  std::string Stop() {
    if (saved_ >= 0) {
      std::fflush(stdout);
      dup2(saved_, 1);
      close(saved_);
      saved_ = -1;
      lseek(fd_, 0, SEEK_SET);
      char buf[4096];
      ssize_t n;
      while ((n = read(fd_, buf, sizeof buf)) > 0) text_.append(buf, static_cast<size_t>(n));
      close(fd_);
    }
    return text_;
  }

 private:
  int fd_ = -1;
  int saved_ = -1;
  std::string text_;
};

}  // namespace vtrx_test
