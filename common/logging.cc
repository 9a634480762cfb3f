/*
 * Writes log lines with a "[+Nms]" prefix to standard output and to a context's log file, after
 * URL passwords are redacted. LogInfo and LogError take a context either directly or from the
 * thread's override. WriteLine then picks the destinations from g_verbose and g_host_mode. File
 * writes go through AppendLogLine, which opens the file again for each line under one process-wide
 * mutex.
 */
#include "common/logging.h"

#include "common/url.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

LogContext g_log_context{std::string(), MonotonicNs()};
thread_local LogContext* t_log_override = nullptr;
std::atomic<bool> g_verbose{false};
std::atomic<bool> g_host_mode{false};

namespace {

// A function-local static is built on first use, so a line logged during another file's static
// initialisation still finds the mutex constructed.
std::mutex& LogFileMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string BuildLine(const LogContext& context, bool error, const std::string& text) {
  // Integer division truncates, so 1,999,999 ns elapsed prints as "[+1ms] ".
  const int64_t elapsed_ms = (MonotonicNs() - context.startNs) / 1000000;
  std::string line = "[+" + std::to_string(elapsed_ms) + "ms] ";
  if (error) line += "ERROR: ";
  line += text;
  line += '\n';
  return line;
}

void WriteLine(const LogContext& context, bool error, const std::string& raw) {
  const bool verbose = g_verbose.load(std::memory_order_relaxed);
  // Error lines reach the console unless host mode is on without verbose. Information lines reach
  // it only in verbose mode.
  const bool to_console = error ? (!g_host_mode.load(std::memory_order_relaxed) || verbose) : verbose;
  // Returning here skips the redaction cost when the line goes nowhere.
  if (!to_console && context.logFilePath.empty()) return;
  // A password in a URL's user information never reaches a log.
  const std::string text = RedactUrlPasswords(raw);
  if (to_console) {
    // One fwrite per line: stdio's stream lock keeps lines of different threads apart.
    const std::string line = BuildLine(context, error, text);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  if (!context.logFilePath.empty()) AppendLogLine(context, BuildLine(context, error, text));
}

}  // namespace

LogContext* CurrentLogContext() { return t_log_override ? t_log_override : &g_log_context; }

void AppendLogLine(const LogContext& context, const std::string& line) {
  if (context.logFilePath.empty()) return;
  try {
    std::lock_guard<std::mutex> lock(LogFileMutex());
    // Close-on-exec: a Chromium started by another thread meanwhile must not inherit it.
    const int fd = open(context.logFilePath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = write(fd, line.data() + done, line.size() - done);
      // A signal-interrupted write is retried. A short write continues from done. Any other
      // failure, or a zero-length write, abandons the rest of the line.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
  } catch (...) {
    // The line is lost; nothing is reported.
  }
}

void LogInfo(const LogContext& context, const std::string& text) { WriteLine(context, false, text); }
void LogError(const LogContext& context, const std::string& text) { WriteLine(context, true, text); }
void LogInfo(const std::string& text) { WriteLine(*CurrentLogContext(), false, text); }
void LogError(const std::string& text) { WriteLine(*CurrentLogContext(), true, text); }
