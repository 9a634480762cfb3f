// Seven small conversions through Vantorix.Cef.Host, each waiting a conversion delay of a
// few seconds before it prints, submitted together with one heavy conversion (a shelf map of
// 20,000 cells with letters, each with a 2 px ::before bullet, no delay), and in the other run
// of each round with a small page in its place; the runs alternate, max_concurrent 8, so that
// all eight run at once. A heavy page's measurement must not hold up the conversions beside
// it: the seven's slowest beside the heavy page should be within 1.5 x their slowest beside
// the small page + 1 s.
//
//   host_beside_bench [rounds] [delay ms] [cells of the heavy page, for a quick look]
//
// Prints, for each run, the eighth conversion's time and measurement (from its verbose log,
// "Measuring page height" to the content height line) and the seven's times, sorted; then
// the median over the rounds of the seven's slowest and of their median each way, whether
// beside-heavy is within the bound, and whether every conversion succeeded (status 0 and a
// PDF written).
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/generated_pages.h"
#include "bench/host_bench_support.h"

namespace {

using namespace vtrx_bench;

constexpr int kSeven = 7;

// ms from "Measuring page height" to the content height line of a verbose log; -1 without.
double MeasurementMs(const std::string& log) {
  std::ifstream in(log);
  double begin = -1, end = -1;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("[+", 0) != 0) continue;
    if (begin < 0 && line.find("Measuring page height") != std::string::npos) begin = std::atof(line.c_str() + 2);
    if (begin >= 0 && end < 0 && line.find("content height: ") != std::string::npos) end = std::atof(line.c_str() + 2);
  }
  return begin >= 0 && end >= 0 ? end - begin : -1;
}

struct Variant {
  const char* name;
  std::string page;                   // the eighth conversion's file
  std::vector<double> slowest, middle;  // the seven's slowest and median, one per round
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
  const int delay = argc > 2 ? std::max(0, std::atoi(argv[2])) : 3000;
  const int cells = argc > 3 ? std::max(1, std::atoi(argv[3])) : 20000;
  char tmpl[] = "/tmp/vtrx_beside_bench_XXXXXX";
  const std::string root = mkdtemp(tmpl);
  const std::string small = root + "/small.html";
  std::ofstream(small) << "<!doctype html><meta charset=utf-8><h1>Receipt</h1><p>One coffee, 3.20.</p>"
                          "<p>Thank you for your visit.</p>";
  const std::string heavy = root + "/shelf-bullets.html";
  std::ofstream(heavy) << ShelfPage(cells, true);
  std::vector<Variant> variants = {{"beside the heavy page", heavy, {}, {}},
                                   {"beside a small page", small, {}, {}}};

  // A verbose engine writes every request's lines to standard output as well: they go to a
  // file, and the figures to the standard output this was given.
  std::fflush(stdout);
  FILE* out = fdopen(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3), "w");
  const int sink = open((root + "/engine.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (!out || sink < 0 || dup2(sink, STDOUT_FILENO) < 0) Fail("standard output could not be set aside");
  close(sink);

  vtrx_test::HostLibrary lib;
  std::string error;
  if (!lib.Load(VTRX_HOST_LIBRARY, &error)) Fail(error.c_str());
  // Verbose, for the eighth conversion's measurement.
  if (lib.engine_init(vtrx_test::DirectoryOf(VTRX_PROGRAM).c_str(), (root + "/engine").c_str(), nullptr, 1, 1,
                      kSeven + 1) != 0)
    Fail(lib.engine_last_error());

  std::fprintf(out, "seven conversions with conversionDelay %d ms beside an eighth with none (the heavy page: a shelf map"
              " of %d cells with bullets); %d round(s); times in ms\n",
              delay, cells, rounds);
  std::string failures;
  int64_t next = 0;
  for (int round = 0; round < rounds; ++round) {
    for (size_t v = 0; v < variants.size(); ++v) {
      Variant& variant = variants[(round + v) % variants.size()];
      // Every request its own query, so that none meets a warmer cache than the other run's.
      std::vector<std::string> dirs;
      for (int i = 0; i <= kSeven; ++i) {
        const std::string page = i == 0 ? variant.page : small;
        const std::string config = R"({"url": "file://)" + page + "?r=" + std::to_string(next + i) +
                                   R"(", "conversionDelay": )" + std::to_string(i == 0 ? 0 : delay) + "}";
        dirs.push_back(MakeRequestDir(root, "r" + std::to_string(next + i), config));
      }
      next += kSeven + 1;
      Batch batch(kSeven + 1);
      std::vector<Clock::time_point> submitted;
      // The eighth first, so that its measurement runs while the seven wait their delay.
      for (int i = 0; i <= kSeven; ++i) {
        submitted.push_back(Clock::now());
        batch.Submit(lib, i, dirs[i], dirs[i] + "/log.txt");
      }
      batch.Wait();
      std::vector<double> seven;
      for (int i = 0; i <= kSeven; ++i) {
        if (batch.Status(i) != 0 || !NonEmptyFile(dirs[i] + "/out.pdf"))
          failures += std::string(failures.empty() ? "" : ", ") + variant.name + " round " +
                      std::to_string(round + 1) + (i == 0 ? " the eighth" : " small " + std::to_string(i)) +
                      " (status " + std::to_string(batch.Status(i)) + ", " + dirs[i] + ")";
        if (i > 0) seven.push_back(Ms(submitted[i], batch.Done(i)));
      }
      std::sort(seven.begin(), seven.end());
      variant.slowest.push_back(seven.back());
      variant.middle.push_back(Median(seven));
      const double m = MeasurementMs(dirs[0] + "/log.txt");
      const std::string measured = m < 0 ? "none" : std::to_string(static_cast<long>(m + 0.5));
      std::fprintf(out, "  round %d, %-22s eighth %6.0f (measurement %s)  seven:", round + 1, variant.name,
                  Ms(submitted[0], batch.Done(0)), measured.c_str());
      for (double t : seven) std::fprintf(out, " %.0f", t);
      std::fprintf(out, "\n");
      std::fflush(out);
    }
  }
  lib.engine_shutdown();

  const double heavySlowest = Median(variants[0].slowest), smallSlowest = Median(variants[1].slowest);
  const double bound = 1.5 * smallSlowest + 1000;
  std::fprintf(out, "the seven, medians over the rounds:    %12s %12s\n", "slowest", "median");
  for (const Variant& v : variants)
    std::fprintf(out, "  %-36s %12.0f %12.0f\n", v.name, Median(v.slowest), Median(v.middle));
  std::fprintf(out, "beside the heavy page within 1.5 x beside a small page + 1000 ms (%.0f ms): %s (ratio %.2f)\n", bound,
              heavySlowest <= bound ? "yes" : "NO", heavySlowest / smallSlowest);
  std::fprintf(out, "every conversion succeeded: %s\n", failures.empty() ? "yes" : ("NO: " + failures).c_str());
  // The folders of failed conversions stay for a look, each with its log, and the engine's.
  if (failures.empty())
    std::filesystem::remove_all(root);
  else
    std::fprintf(out, "kept: %s\n", root.c_str());
  return failures.empty() ? 0 : 1;
}
