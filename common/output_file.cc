#include "common/output_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "common/temp_path.h"

OutputFile::OutputFile(std::string target) : target_(std::move(target)) {}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Fail(int err) {
  error_ = std::error_code(err, std::generic_category()).message();
  return false;
}

void OutputFile::CloseFile() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool OutputFile::Open() {
  final_ = target_;
  struct stat st {};
  if (lstat(target_.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      struct stat linked {};
      if (stat(target_.c_str(), &linked) == 0) {
        st = linked;
        if (S_ISREG(st.st_mode)) {
          if (char* real = realpath(target_.c_str(), nullptr)) {
            final_ = real;
            free(real);
          }
        }
      }
      // A dangling link is replaced like a file.
    }
    if (S_ISDIR(st.st_mode)) return Fail(EISDIR);
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      inPlace_ = true;
      writePath_ = target_;
      return true;
    }
    // A rename would replace a file that may not be written to: it stays protected.
    if (S_ISREG(st.st_mode) && access(final_.c_str(), W_OK) != 0) return Fail(errno);
  } else if (errno != ENOENT) {
    return Fail(errno);
  }

  // Hidden, and without the target's extension, so that nothing waiting for the
  // final name takes the unfinished file for it.
  const size_t slash = final_.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : final_.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? final_ : final_.substr(slash + 1);
  if (name.size() > 200) name.resize(200);  // room for the suffix within a name's 255 bytes
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string path = dir + "." + name + "." + MakeUuid().substr(0, 8);
    fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      writePath_ = path;
      pending_ = true;
      return true;
    }
    if (errno != EEXIST) return Fail(errno);
  }
  return Fail(EEXIST);
}

bool OutputFile::Write(const void* data, size_t size) {
  if (inPlace_ && fd_ < 0) {
    // In place only: never creates a file.
    fd_ = open(writePath_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return Fail(errno);
  }
  if (fd_ < 0) return Fail(EBADF);
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(errno);
    if (n == 0) return Fail(EIO);
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool OutputFile::Commit() {
  if (inPlace_) {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || close(fd) == 0 || Fail(errno);
  }
  if (!pending_) return Fail(EBADF);
  const int fd = fd_;
  fd_ = -1;
  // Some file systems report a failed write only when the file is closed.
  if (fd >= 0 && close(fd) != 0) {
    const int err = errno;
    Discard();
    return Fail(err);
  }
  if (rename(writePath_.c_str(), final_.c_str()) != 0) {
    const int err = errno;
    Discard();
    return Fail(err);
  }
  pending_ = false;
  return true;
}

void OutputFile::Discard() {
  CloseFile();
  if (pending_) unlink(writePath_.c_str());
  pending_ = false;
}

bool WriteOutputFile(const std::string& path, const void* data, size_t size, std::string* error) {
  OutputFile file(path);
  const bool ok = file.Open() && file.Write(data, size) && file.Commit();
  if (!ok && error) *error = file.error();
  return ok;
}
