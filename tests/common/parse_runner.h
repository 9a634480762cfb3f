// Runs the real ParseArguments with UTF-8 arguments and captures what it prints.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/arguments.h"
#include "common/logging.h"
#include "common/text.h"
#include "tests/common/stdout_capture.h"

namespace vtrx_test {

struct ParseRun {
  int rc = -1;
  std::string out;  // standard output of the call
  ParsedArguments args;
  PdfClient& client() const { return *args.client; }
  // The call printed this error line / information line.
  bool Error(const std::string& text) const { return out.find("] ERROR: " + text + "\n") != std::string::npos; }
  bool Info(const std::string& text) const { return out.find("ms] " + text + "\n") != std::string::npos; }
};

inline ParseRun Parse(const std::vector<std::string>& args) {
  std::vector<std::wstring> wide{L"Vantorix.Cef"};
  for (const auto& a : args) wide.push_back(Utf8ToWide(a));
  ParseRun run;
  // Marks the record so that a failed call can be seen to leave it alone.
  run.args.url = "<untouched>";
  StdoutCapture capture;
  run.rc = ParseArguments(wide, 1, &run.args);
  run.out = capture.Stop();
  return run;
}

// Resets the process-wide state that ParseArguments reads or leaves behind.
class ParseTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    g_verbose = false;
    g_log_context.logFilePath.clear();
    unsetenv("VANTORIX_FIT_WIDE_CONTENT");
    unsetenv("VANTORIX_DIRECT_NAVIGATION");
  }
};

}  // namespace vtrx_test
