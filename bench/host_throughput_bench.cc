// Throughput and latency of N conversions of one local page through
// Vantorix.Cef.Host (loaded with dlopen, as a host application does), beside N
// sequential runs of the program Vantorix.Cef in the same run.
//
//   host_throughput_bench [N] [max_concurrent]
#include <sys/wait.h>
#include <unistd.h>

#include "bench/host_bench_support.h"

namespace {

using namespace vtrx_bench;

// One program run; false when it did not exit with 0 and write the PDF.
bool RunProgram(const std::string& page, const std::string& dir, const std::string& config, int i) {
  const std::string cfg = dir + "/program.json";
  std::ofstream(cfg) << config;
  const std::string pdf = dir + "/program" + std::to_string(i) + ".pdf";
  const pid_t pid = fork();
  if (pid == 0) {
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execl(VTRX_PROGRAM, VTRX_PROGRAM, page.c_str(), pdf.c_str(), ("--config=" + cfg).c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && NonEmptyFile(pdf);
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 24;
  const int concurrency = argc > 2 ? std::atoi(argv[2]) : 4;
  const std::string page = std::string("file://") + VTRX_SOURCE_DIR + "/bench/pages/report.html";
  const std::string config = R"({"url": ")" + page + R"(", "conversionDelay": 0})";
  char tmpl[] = "/tmp/vtrx_host_bench_XXXXXX";
  const std::string root = mkdtemp(tmpl);

  // Baseline: one program run per conversion, one after the other.
  std::vector<double> programMs;
  const auto programStart = Clock::now();
  for (int i = 0; i < n; ++i) {
    const auto t0 = Clock::now();
    if (!RunProgram(page, root, config, i)) Fail("a program run failed");
    programMs.push_back(Ms(t0, Clock::now()));
  }
  const double programWall = Ms(programStart, Clock::now());

  vtrx_test::HostLibrary lib;
  std::string error;
  if (!lib.Load(VTRX_HOST_LIBRARY, &error)) Fail(error.c_str());
  const std::string engineDir = vtrx_test::DirectoryOf(VTRX_PROGRAM);
  const std::string engineData = root + "/engine";
  const auto initStart = Clock::now();
  if (lib.engine_init(engineDir.c_str(), engineData.c_str(), nullptr, 0, 1, concurrency) != 0)
    Fail(lib.engine_last_error());
  const double initMs = Ms(initStart, Clock::now());

  // The library, one blocking request at a time: the latency of a conversion alone.
  std::vector<double> soloMs;
  for (int i = 0; i < std::min(n, 8); ++i) {
    const std::string dir = MakeRequestDir(root, "solo" + std::to_string(i), config);
    const auto t0 = Clock::now();
    if (lib.convert(dir.c_str(), "config.dat", "out.pdf", "out.json", nullptr) != 0) Fail(lib.engine_last_error());
    soloMs.push_back(Ms(t0, Clock::now()));
    if (!NonEmptyFile(dir + "/out.pdf")) Fail("no PDF from the library");
  }

  // The library with its queue: N requests submitted at once.
  std::vector<std::string> dirs;
  for (int i = 0; i < n; ++i) dirs.push_back(MakeRequestDir(root, "queued" + std::to_string(i), config));
  Batch batch(n);
  const auto queueStart = Clock::now();
  for (int i = 0; i < n; ++i) batch.Submit(lib, i, dirs[i]);
  batch.Wait();
  const double queueWall = Ms(queueStart, Clock::now());
  std::vector<double> queuedMs;
  for (int i = 0; i < n; ++i) {
    if (batch.Status(i) != 0 || !NonEmptyFile(dirs[i] + "/out.pdf")) Fail("a queued conversion failed");
    queuedMs.push_back(Ms(queueStart, batch.Done(i)));
  }
  const auto stopStart = Clock::now();
  lib.engine_shutdown();
  const double shutdownMs = Ms(stopStart, Clock::now());

  const double programRate = n / (programWall / 1000.0);
  const double hostRate = n / (queueWall / 1000.0);
  std::printf("page: %s, N = %d, max_concurrent = %d, medians\n", page.c_str(), n, concurrency);
  std::printf("  %-44s %12s %14s %12s\n", "", "latency ms", "wall for N ms", "conv/s");
  std::printf("  %-44s %12.0f %14.0f %12.2f\n", "baseline: Vantorix.Cef, N sequential runs", Median(programMs),
              programWall, programRate);
  std::printf("  %-44s %12.0f %14s %12s\n", "library: one blocking vtrx_convert at a time", Median(soloMs), "-", "-");
  std::printf("  %-44s %12.0f %14.0f %12.2f\n", "library: N queued vtrx_convert_async", Median(queuedMs), queueWall,
              hostRate);
  std::printf("  throughput ratio library/program %.2f; latency ratio (one at a time) program/library %.2f\n",
              hostRate / programRate, Median(programMs) / Median(soloMs));
  std::printf("  engine start %.0f ms, shutdown %.0f ms (once per process, not in the figures above)\n", initMs,
              shutdownMs);
  std::filesystem::remove_all(root);
  return 0;
}
