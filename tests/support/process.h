// Running commands and looking at processes, for tests.
#pragma once

#include <string>
#include <vector>

namespace vtrx_test {

struct CommandResult {
  int exit_code = -1;  // -1 when it did not exit normally (killed, or not started)
  std::string out;     // standard output
  std::string err;     // standard error
};

// Runs argv[0] (looked up in PATH) with the arguments and an optional extra
// environment ("NAME=value" entries added to ours); kills it after timeout_ms.
CommandResult RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                         int timeout_ms = 120000);

// Runs the built Vantorix.Cef with the arguments.
CommandResult RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                         int timeout_ms = 120000);

// Number of live processes whose command line contains the text.
int CountProcessesWithArg(const std::string& text);

// A fresh empty directory under TMPDIR or /tmp, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
bool FileExists(const std::string& path);

}  // namespace vtrx_test
