// Conversions per second through Vantorix.Cef.Host of multi-page reports shown in the
// page's window (the default view height) beside the same reports in a 1 px view (an
// explicit viewportHeight of 1, no window at all), in alternating rounds of one run, and
// the CPU time that Chromium spends on each conversion, in all and in its GPU process,
// where each target's window is composited.
//
//   host_window_bench [rounds] [max_concurrent] [requests_per_round]
#include <string>
#include <vector>

#include "bench/host_bench_support.h"

using namespace vtrx_bench;

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
  const int concurrency = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;
  const int perRound = argc > 3 ? std::max(1, std::atoi(argv[3])) : 12;
  const std::string page = std::string("file://") + VTRX_SOURCE_DIR + "/bench/pages/report.html";
  struct Variant {
    const char* name;
    std::string settings;
    std::vector<double> rates;
    double cpu_ms = 0, gpu_ms = 0;  // Chromium's, summed over the rounds
    int conversions = 0;
  };
  std::vector<Variant> variants = {
      {"the page's window (viewportHeight 0)", "", {}},
      {"baseline: a 1 px view (viewportHeight 1)", R"(, "viewportHeight": 1)", {}},
  };
  char tmpl[] = "/tmp/vtrx_window_bench_XXXXXX";
  const std::string root = mkdtemp(tmpl);

  vtrx_test::HostLibrary lib;
  std::string error;
  if (!lib.Load(VTRX_HOST_LIBRARY, &error)) Fail(error.c_str());
  if (lib.engine_init(vtrx_test::DirectoryOf(VTRX_PROGRAM).c_str(), (root + "/engine").c_str(), nullptr, 0, 1,
                      concurrency) != 0)
    Fail(lib.engine_last_error());

  // Twelve reports that differ only in their query, so that no variant meets a warmer cache.
  int64_t next = 0;
  for (int round = 0; round < rounds; ++round) {
    for (size_t v = 0; v < variants.size(); ++v) {
      Variant& variant = variants[(round + v) % variants.size()];
      std::vector<std::string> dirs;
      for (int i = 0; i < perRound; ++i) {
        const std::string config = R"({"url": ")" + page + "?report=" + std::to_string(next + i) +
                                   R"(", "conversionDelay": 0)" + variant.settings + "}";
        dirs.push_back(MakeRequestDir(root, "r" + std::to_string(next + i), config));
      }
      Batch batch(perRound);
      const ChildCpu before = ChildCpuNow();
      const auto start = Clock::now();
      for (int i = 0; i < perRound; ++i) batch.Submit(lib, i, dirs[i]);
      batch.Wait();
      const double wall = Ms(start, Clock::now());
      const ChildCpu after = ChildCpuNow();
      variant.cpu_ms += after.all_ms - before.all_ms;
      variant.gpu_ms += after.gpu_ms - before.gpu_ms;
      variant.conversions += perRound;
      for (int i = 0; i < perRound; ++i)
        if (batch.Status(i) != 0 || !NonEmptyFile(dirs[i] + "/out.pdf")) Fail("a conversion failed");
      variant.rates.push_back(perRound / (wall / 1000.0));
      next += perRound;
    }
  }
  lib.engine_shutdown();

  std::printf("page: %s (5 pages), %d rounds of %d requests each way, max_concurrent = %d\n", page.c_str(), rounds,
              perRound, concurrency);
  std::printf("  %-44s %10s %10s %10s\n", "", "median", "min", "max");
  for (const Variant& v : variants) {
    const auto [lo, hi] = std::minmax_element(v.rates.begin(), v.rates.end());
    std::printf("  %-44s %10.2f %10.2f %10.2f  conv/s\n", v.name, Median(v.rates), *lo, *hi);
  }
  std::printf("  window / baseline: %.3f\n", Median(variants[0].rates) / Median(variants[1].rates));
  std::printf("  Chromium's CPU time per conversion: %38s %10s\n", "all", "GPU process");
  for (const Variant& v : variants)
    std::printf("  %-44s %28.0f %10.0f  ms\n", v.name, v.cpu_ms / v.conversions, v.gpu_ms / v.conversions);
  std::filesystem::remove_all(root);
  return 0;
}
