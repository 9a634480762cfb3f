#include "common/temp_path.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kRunLock[] = ".vantorix-run.lock";

// prefix + an upper-case UUID, as MakeUniqueTempPath names its folders.
bool IsRunFolderName(const std::string& name, const std::vector<std::string>& prefixes) {
  for (const std::string& prefix : prefixes) {
    if (name.size() != prefix.size() + 36 || name.compare(0, prefix.size(), prefix) != 0) continue;
    bool uuid = true;
    for (size_t i = 0; i < 36 && uuid; ++i) {
      const char c = name[prefix.size() + i];
      uuid = (i == 8 || i == 13 || i == 18 || i == 23) ? c == '-' : (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    }
    if (uuid) return true;
  }
  return false;
}

// Whether the folder (opened without following a link) belongs to a run that has ended:
// its lock file holds a process id, which its run wrote after locking it, the lock is free
// now, and no process has that id (a second sign, for file systems whose locks are weaker).
// The lock is taken into *lock, to be held while the folder is removed.
bool HeldByEndedRun(int folder, int* lock) {
  struct stat st {};
  if (fstat(folder, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  *lock = openat(folder, kRunLock, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (*lock < 0) return false;
  if (fstat(*lock, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (flock(*lock, LOCK_EX | LOCK_NB) != 0) return false;  // its run is alive
  char text[32] = {};
  const ssize_t n = pread(*lock, text, sizeof text - 1, 0);
  char* end = nullptr;
  const long pid = n > 0 ? std::strtol(text, &end, 10) : 0;
  if (pid <= 0 || end == text || *end != '\n') return false;  // not written yet, or not by a run
  return pid != getpid() && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

std::string TempBase() {
  const char* env = std::getenv("TMPDIR");
  std::string base = env && *env ? env : "/tmp";
  if (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string MakeUuid() {
  std::random_device rd("default");
  unsigned char b[16];
  for (int i = 0; i < 8; ++i) {
    const uint32_t v = rd();
    b[2 * i] = static_cast<unsigned char>(v & 0xFF);
    b[2 * i + 1] = static_cast<unsigned char>((v >> 8) & 0xFF);
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

std::string MakeUniqueTempPath(const std::string& prefix) {
  const std::string base = TempBase();
  const std::string path = base + "/" + prefix + MakeUuid();
  std::error_code ec;
  std::filesystem::create_directories(base, ec);
  // Owner only: the folder holds the browser's cookies, cache and logs.
  mkdir(path.c_str(), 0700);
  return path;
}

int HoldRunFolder(const std::string& path) {
  const int fd = open((path + "/" + kRunLock).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  // Locked before anything is written: a lock file with content has been held by its run.
  // The wait is for a clean-up of another run that looks at it this moment, and is short.
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      close(fd);
      return -1;
    }
  }
  const std::string pid = std::to_string(getpid()) + "\n";
  if (write(fd, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) {
    // Left empty, the folder is never taken for a leftover.
  }
  return fd;
}

void RemoveLeftoverRunFolders(const std::vector<std::string>& prefixes) {
  const std::string base = TempBase();
  DIR* dir = opendir(base.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (const dirent* e = readdir(dir)) {
    if ((e->d_type == DT_DIR || e->d_type == DT_UNKNOWN) && IsRunFolderName(e->d_name, prefixes))
      names.push_back(e->d_name);
  }
  for (const std::string& name : names) {
    const int folder = openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) continue;  // gone, another user's, or a link
    int lock = -1;
    if (HeldByEndedRun(folder, &lock)) {
      // Held while it goes, so that a clean-up of another run leaves it alone. Links inside
      // are removed, not followed.
      std::error_code ec;
      std::filesystem::remove_all(base + "/" + name, ec);
    }
    if (lock >= 0) close(lock);
    close(folder);
  }
  closedir(dir);
}
