// Log lines: to standard output (by the verbose and host-mode rules) and
// appended to the log file of a log context.
//
// Which context to use: code of a conversion logs through PdfClient::logContext;
// everything else (program, configuration reader, PdfApp, host) through
// CurrentLogContext(), e.g. LogError("[main] ...").
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

struct LogContext {
  std::string logFilePath;  // UTF-8; empty = no file
  int64_t startNs = 0;      // monotonic clock; base of the "[+Nms] " prefix
};

// Monotonic clock in nanoseconds.
int64_t MonotonicNs();

// The process default, created at static initialisation with the clock at that moment.
extern LogContext g_log_context;
// Replaces g_log_context on this thread while set (the host sets one per request).
extern thread_local LogContext* t_log_override;
// Information lines reach standard output only when set. Written by the
// configuration reader on any thread, read by every logging thread.
extern std::atomic<bool> g_verbose;
// Set by the in-process host: without verbose mode, error lines go to the file only.
extern std::atomic<bool> g_host_mode;

// t_log_override when set on this thread, else &g_log_context.
LogContext* CurrentLogContext();

// Appends a finished line (with its newline) to the context's file, under the
// process-wide log-file mutex. Failures are ignored: logging never fails its caller.
void AppendLogLine(const LogContext& context, const std::string& line);

// "[+E ms] text" and "[+E ms] ERROR: text". The text starts with the writer's
// component tag, e.g. "[main] ".
void LogInfo(const LogContext& context, const std::string& text);
void LogError(const LogContext& context, const std::string& text);
// The same through CurrentLogContext().
void LogInfo(const std::string& text);
void LogError(const std::string& text);
