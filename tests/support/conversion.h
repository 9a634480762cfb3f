// Running Vantorix.Cef for one conversion in a sandbox of its own, for end-to-end tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace vtrx_test {

struct Conversion {
  CommandResult result;
  std::string output;     // the output path that was asked for
  std::string json_path;  // where the output JSON goes by default (output with .json)
  std::string tmpdir;     // TMPDIR of the run: its cef_cache_/cef_log_ folders land here

  bool Succeeded() const;
  // The standard output and error of the run, for failure messages.
  std::string Log() const { return result.out + result.err; }
  // Whether the run left a temporary folder or a Chromium process behind.
  bool Leftovers() const;
};

// A run started in the background, for a test that acts on it while it runs.
struct RunningConversion {
  Conversion conversion;  // its paths; Finish fills in the result
  std::unique_ptr<BackgroundCommand> command;
  Conversion Finish(int timeout_ms = 180000);
};

// Writes config (a JSON object text; empty: no file) next to the output and runs
// the program with target as first positional argument (empty: none), the output in the
// run's folder (an absolute output_name, such as /dev/stdout, as it is), and the extra
// arguments. env entries ("NAME=value") are added to the program's environment; a
// TMPDIR among them replaces the run's own temporary folder. A run is killed after
// timeout_ms: only a hung one gets there, even on a loaded machine.
class ConversionSandbox {
 public:
  ConversionSandbox();
  Conversion Run(const std::string& target, const std::string& config, const std::string& output_name = "out.pdf",
                 const std::vector<std::string>& extra_args = {}, const std::vector<std::string>& env = {},
                 int timeout_ms = 180000);
  // The same run, started in the background.
  RunningConversion Start(const std::string& target, const std::string& config,
                          const std::string& output_name = "out.pdf", const std::vector<std::string>& extra_args = {},
                          const std::vector<std::string>& env = {});
  std::string Path(const std::string& name) const { return dir_.File(name); }

 private:
  // The run's folder and paths, and the program's arguments and environment.
  Conversion Prepare(const std::string& target, const std::string& config, const std::string& output_name,
                     const std::vector<std::string>& extra_args, const std::vector<std::string>& env,
                     std::vector<std::string>* args, std::vector<std::string>* full_env);

  TempDir dir_;
  int runs_ = 0;
};

}  // namespace vtrx_test
