/*
 * Tests logging. A line always goes to the context's file with a "[+Nms]" prefix, while g_verbose
 * and g_host_mode decide what reaches stdout. The elapsed time is counted from the LogContext's
 * start, and an empty or unwritable path writes nothing. The thread-local t_log_override redirects
 * the one-argument calls through CurrentLogContext, and concurrent appends must stay whole lines.
 * All of this state is process-wide, so the fixture puts it back after each test.
 */
#include "common/logging.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

#include "tests/common/stdout_capture.h"
#include "tests/support/process.h"

namespace {

// Puts the process-wide logging state back after each test.
class LoggingTest : public ::testing::Test {
 protected:
  // Saved because the override test changes g_log_context's path; the flags and the override are
  // reset to false and null instead.
  void SetUp() override { saved_ = g_log_context; }
  void TearDown() override {
    g_log_context = saved_;
    g_verbose = false;
    g_host_mode = false;
    t_log_override = nullptr;
  }
  LogContext saved_;
};

// Splits on '\n'; a trailing newline yields no final empty line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST_F(LoggingTest, ConsoleRulesAndFileAlways) {
  vtrx_test::TempDir dir;
  struct Case {
    bool verbose;
    bool host;
    bool info_on_console;
    bool error_on_console;
  } cases[] = {
      {false, false, false, true},  // the engine program: errors always shown
      {true, false, true, true},
      {false, true, false, false},  // the host without verbose: the file only
      {true, true, true, true},
  };
  // Gives each case its own file, so the two-line count covers only that case.
  int n = 0;
  for (const auto& c : cases) {
    g_verbose = c.verbose;
    g_host_mode = c.host;
    LogContext context{dir.File("log" + std::to_string(n++) + ".txt"), MonotonicNs()};
    vtrx_test::StdoutCapture capture;
    LogInfo(context, "[main] info");
    LogError(context, "[main] oops");
    const std::string console = capture.Stop();
    EXPECT_EQ(console.find("[main] info\n") != std::string::npos, c.info_on_console);
    EXPECT_EQ(console.find("ERROR: [main] oops\n") != std::string::npos, c.error_on_console);
    // The file gets both lines whatever the flags are.
    const auto lines = Lines(vtrx_test::ReadFile(context.logFilePath));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[\+\d+ms\] \[main\] info)"))) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\[\+\d+ms\] ERROR: \[main\] oops)"))) << lines[1];
  }
}

TEST_F(LoggingTest, ElapsedTimeFromTheContextStart) {
  g_verbose = true;
  const int64_t start = MonotonicNs();
  LogContext fresh{"", start};
  // This context began 5.25 s earlier, so its line must show at least 5250 ms.
  LogContext older{"", start - 5'250'000'000};
  vtrx_test::StdoutCapture capture;
  LogInfo(fresh, "[main] a");
  LogInfo(older, "[main] b");
  // However long a busy machine took over the two lines, neither can have counted more.
  const int64_t took = (MonotonicNs() - start) / 1'000'000;
  const auto lines = Lines(capture.Stop());
  ASSERT_EQ(lines.size(), 2u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, std::regex(R"(\[\+(\d+)ms\] \[main\] a)")));
  EXPECT_LE(std::stoll(m[1]), took);
  ASSERT_TRUE(std::regex_match(lines[1], m, std::regex(R"(\[\+(\d+)ms\] \[main\] b)")));
  EXPECT_GE(std::stoll(m[1]), 5250);
  EXPECT_LE(std::stoll(m[1]), 5250 + took);
}

TEST_F(LoggingTest, QuietContextAndUnwritableFileGoNowhere) {
  vtrx_test::TempDir dir;
  vtrx_test::StdoutCapture capture;
  // An empty path writes no file, and with g_verbose false an info line stays off the console, so
  // nothing at all is output.
  LogInfo(LogContext{"", MonotonicNs()}, "[main] nothing");
  LogInfo(LogContext{dir.File("missing/dir/log.txt"), MonotonicNs()}, "[main] lost");
  AppendLogLine(LogContext{dir.File("missing/log.txt"), 0}, "x\n");
  EXPECT_EQ(capture.Stop(), "");
  EXPECT_FALSE(vtrx_test::FileExists(dir.File("missing")));
}

TEST_F(LoggingTest, OverrideReplacesTheDefaultOnItsThreadOnly) {
  vtrx_test::TempDir dir;
  g_log_context.logFilePath = dir.File("default.log");
  LogContext request{dir.File("request.log"), MonotonicNs()};
  EXPECT_EQ(CurrentLogContext(), &g_log_context);
  t_log_override = &request;
  EXPECT_EQ(CurrentLogContext(), &request);
  LogError("[host] request line");
  // t_log_override is per thread, so the new thread sees no override and falls back to the global
  // context.
  std::thread other([] {
    EXPECT_EQ(CurrentLogContext(), &g_log_context);
    LogError("[host] other thread");
  });
  other.join();
  // Cleared here so the next line goes to default.log.
  t_log_override = nullptr;
  LogError("[host] default line");

  const std::string request_log = vtrx_test::ReadFile(dir.File("request.log"));
  const std::string default_log = vtrx_test::ReadFile(dir.File("default.log"));
  EXPECT_NE(request_log.find("[host] request line"), std::string::npos);
  EXPECT_EQ(request_log.find("other thread"), std::string::npos);
  EXPECT_EQ(default_log.find("request line"), std::string::npos);
  EXPECT_NE(default_log.find("[host] other thread"), std::string::npos);
  EXPECT_NE(default_log.find("[host] default line"), std::string::npos);
}

TEST_F(LoggingTest, ConcurrentAppendsNeverInterleaveWithinALine) {
  vtrx_test::TempDir dir;
  // In host mode without verbose, errors go only to the file.
  g_host_mode = true;  // keep the console quiet
  LogContext context{dir.File("shared.log"), MonotonicNs()};
  constexpr int kThreads = 6, kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread writes its own letter 2000 times, so any mixing between threads breaks the
      // single-letter match.
      const std::string body(2000, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) LogError(context, "[host] " + body);
    });
  for (auto& t : threads) t.join();
  const auto lines = Lines(vtrx_test::ReadFile(context.logFilePath));
  // An exact count shows that no line was lost or split.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  const std::regex whole(R"(\[\+\d+ms\] ERROR: \[host\] (a{2000}|b{2000}|c{2000}|d{2000}|e{2000}|f{2000}))");
  for (const auto& line : lines) ASSERT_TRUE(std::regex_match(line, whole)) << line.substr(0, 80);
}

}  // namespace
