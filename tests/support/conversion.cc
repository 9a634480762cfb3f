/*
 * Runs the program once per call in a fresh numbered folder of the sandbox. Prepare makes the
 * folder and its tmp subfolder, derives the output and JSON paths, writes the config and builds
 * the arguments and environment. Run waits for the program, while Start leaves it in the
 * background until RunningConversion::Finish collects the result. A Conversion then judges the run
 * and looks for what it left in its TMPDIR.
 */
#include "tests/support/conversion.h"

#include <dirent.h>
#include <sys/stat.h>

namespace vtrx_test {

bool Conversion::Succeeded() const {
  // Both checks must hold: a zero exit code without the completion line in standard output still
  // counts as failure.
  return result.exit_code == 0 &&
         result.out.find("[main] Conversion completed successfully. Elapsed: ") != std::string::npos;
}

bool Conversion::Leftovers() const {
  // Chromium's helpers are killed as the program ends; a moment later they are gone.
  if (!WaitUntil([&] { return CountProcessesWithArg(tmpdir) == 0; }, kEventuallyMs)) return true;
  DIR* d = opendir(tmpdir.c_str());
  // A TMPDIR that cannot be opened is treated as holding nothing, so no leftovers.
  if (!d) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.rfind("cef_cache_", 0) == 0 || n.rfind("cef_log_", 0) == 0) found = true;
  }
  closedir(d);
  return found;
}

ConversionSandbox::ConversionSandbox() = default;

Conversion ConversionSandbox::Prepare(const std::string& target, const std::string& config,
                                      const std::string& output_name, const std::vector<std::string>& extra_args,
                                      const std::vector<std::string>& env, std::vector<std::string>* args,
                                      std::vector<std::string>* full_env) {
  // Pre-increment numbers the folders from run1, so each run of one sandbox gets its own folder
  // name.
  const std::string run = dir_.File("run" + std::to_string(++runs_));
  mkdir(run.c_str(), 0755);
  const std::string tmp = run + "/tmp";
  mkdir(tmp.c_str(), 0755);
  Conversion c;
  c.tmpdir = tmp;
  // A TMPDIR of the caller's replaces the run's own.
  for (const std::string& e : env)
    if (e.rfind("TMPDIR=", 0) == 0) c.tmpdir = e.substr(7);
  // An absolute name (a device such as /dev/stdout) is the output itself.
  c.output = output_name.starts_with('/') ? output_name : run + "/" + output_name;
  // Only a dot after the last slash starts an extension: run1/out.pdf gives run1/out.json, while
  // /dev/stdout, with no dot, gives /dev/stdout.json.
  const size_t dot = c.output.rfind('.');
  const size_t base = c.output.rfind('/');
  c.json_path = (dot == std::string::npos || dot < base ? c.output : c.output.substr(0, dot)) + ".json";
  std::string cfg_text = config;
  if (!target.empty()) {
    args->push_back(target);
    args->push_back(c.output);
  } else {
    // Without a URL the first positional would be taken for one: the output goes in the file.
    size_t brace = cfg_text.find('{');
    if (brace == std::string::npos) cfg_text = "{}", brace = 0;
    cfg_text.insert(brace + 1, "\"output\": \"" + c.output + "\",");
  }
  if (!cfg_text.empty()) {
    const std::string cfg = run + "/config.json";
    WriteFile(cfg, cfg_text);
    args->push_back("--config=" + cfg);
  }
  args->insert(args->end(), extra_args.begin(), extra_args.end());
  *full_env = env;
  // The run's tmp folder becomes the program's TMPDIR only when the caller gave no TMPDIR of its
  // own.
  if (c.tmpdir == tmp) full_env->push_back("TMPDIR=" + tmp);
  return c;
}

Conversion ConversionSandbox::Run(const std::string& target, const std::string& config,
                                  const std::string& output_name, const std::vector<std::string>& extra_args,
                                  const std::vector<std::string>& env, int timeout_ms) {
  std::vector<std::string> args, full_env;
  Conversion c = Prepare(target, config, output_name, extra_args, env, &args, &full_env);
  c.result = RunProgram(args, full_env, timeout_ms);
  return c;
}

RunningConversion ConversionSandbox::Start(const std::string& target, const std::string& config,
                                           const std::string& output_name,
                                           const std::vector<std::string>& extra_args,
                                           const std::vector<std::string>& env) {
  // Unlike Run, the list handed to BackgroundCommand starts with VTRX_PROGRAM.
  std::vector<std::string> args{VTRX_PROGRAM}, full_env;
  RunningConversion r;
  r.conversion = Prepare(target, config, output_name, extra_args, env, &args, &full_env);
  r.command = std::make_unique<BackgroundCommand>(args, full_env);
  return r;
}

Conversion RunningConversion::Finish(int timeout_ms) {
  // Returns a copy of the stored conversion with its result filled in.
  conversion.result = command->Wait(timeout_ms);
  return conversion;
}

}  // namespace vtrx_test
