// Whole-process latency of Vantorix.Cef for one local page, beside Chromium's own
// one-shot print of the same page in the same run, and where the time goes.
//
//   program_latency_bench [runs] [page]   (page: a file path; bench/pages/report.html by default)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Takes the vector by value so sorting leaves the caller's data untouched. For an even count it
// returns the upper middle element, e.g. {1,2,3,4} gives 3, and an empty vector gives 0.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Runs argv, returns wall milliseconds; standard output goes to out_path.
double Run(const std::vector<std::string>& argv, const std::string& out_path, int* exit_code) {
  // The clock starts before fork, so the measured wall time includes process creation and exec,
  // not only the program's own run.
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    // In the child, standard output goes to out_path so the caller can read the log afterwards,
    // and stderr is discarded.
    freopen(out_path.c_str(), "w", stdout);
    freopen("/dev/null", "w", stderr);
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execv(a[0], a.data());
    // This is reached only if execv fails; the parent then sees exit code 127.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The elapsed-milliseconds prefix of the first log line containing marker; -1 when absent.
double Stamp(const std::string& log, const std::string& marker) {
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    // Only lines that start with "[+" count. atof reads the number right after those two
    // characters and stops at the first non-numeric one, so a line "[+412 ..." gives 412.
    if (line.find(marker) == std::string::npos || line.rfind("[+", 0) != 0) continue;
    return std::atof(line.c_str() + 2);
  }
  return -1;
}

// Each vector gets one entry per run, and index i of every vector comes from the same run.
struct Phases {
  std::vector<double> start, create, load, prepare, print, finish, wall;
};

void RunProgram(const std::string& page, const std::string& dir, const std::string& config, Phases* p) {
  const std::string cfg = dir + "/config.json";
  // The same directory is reused on every call, so the config, log and PDF are overwritten each
  // run.
  std::ofstream(cfg) << config;
  const std::string log = dir + "/program.log";
  int code = 0;
  double wall = Run({VTRX_PROGRAM, page, dir + "/program.pdf", "--config=" + cfg, "--verbose"}, log, &code);
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (code != 0) {
    std::fprintf(stderr, "conversion failed:\n%s\n", text.c_str());
    std::exit(1);
  }
  double init = Stamp(text, "[main] CefInitialize complete.");
  double created = Stamp(text, "OnAfterCreated");
  double loaded = Stamp(text, "[PdfClient] Page loaded");
  double printing = Stamp(text, "[PdfClient] Starting PrintToPDF");
  double saved = Stamp(text, "[PdfClient] PDF saved to");
  p->start.push_back(init);
  // Each phase is the gap between consecutive stamps. For example, init 300, created 350 and
  // loaded 600 give create 50 and load 250.
  p->create.push_back(created - init);
  p->load.push_back(loaded - created);
  p->prepare.push_back(printing - loaded);
  p->print.push_back(saved - printing);
  // The finish phase subtracts a stamp taken inside the program from the parent's wall time, so it
  // also covers exit and reaping.
  p->finish.push_back(wall - saved);
  p->wall.push_back(wall);
}

double RunBaseline(const std::string& page, const std::string& dir) {
  // The profile is deleted before each run, so every baseline starts from an empty profile.
  std::filesystem::remove_all(dir + "/baseline-profile");
  int code = 0;
  return Run({"/usr/lib/chromium/chromium-headless-shell", "--no-sandbox", "--disable-gpu", "--no-first-run",
              "--disable-background-networking", "--disable-component-update", "--no-pdf-header-footer",
              "--user-data-dir=" + dir + "/baseline-profile", "--print-to-pdf=" + dir + "/baseline.pdf", page},
             "/dev/null", &code);
}

void Report(const char* title, const Phases& p, double base) {
  // The ratio is median wall time over the baseline median, e.g. 900 / 600 prints 1.50.
  std::printf("  %s: %.0f ms (ratio to chromium one-shot %.2f)\n", title, Median(p.wall), Median(p.wall) / base);
  std::printf("    Chromium start %.0f, browser creation %.0f, load %.0f, page steps %.0f, print and write %.0f,"
              " shutdown and clean-up %.0f\n",
              Median(p.start), Median(p.create), Median(p.load), Median(p.prepare), Median(p.print),
              Median(p.finish));
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric or non-positive argument makes atoi give a value below 1, which is clamped to 1.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::string page =
      std::string("file://") + (argc > 2 ? std::filesystem::absolute(argv[2]).string()
                                         : std::string(VTRX_SOURCE_DIR) + "/bench/pages/report.html");
  char tmpl[] = "/tmp/vtrx_bench_XXXXXX";
  // mkdtemp replaces the XXXXXX with a unique suffix and creates the directory.
  const std::string dir = mkdtemp(tmpl);
  Phases fast, defaults;
  std::vector<double> base;
  for (int i = 0; i < runs; ++i) {
    // Interleaved, so that all three see the same machine.
    RunProgram(page, dir, R"({"conversionDelay": 0})", &fast);
    RunProgram(page, dir, "{}", &defaults);
    base.push_back(RunBaseline(page, dir));
  }
  const double b = Median(base);
  std::printf("page: %s, %d runs, medians\n", page.c_str(), runs);
  std::printf("  chromium-headless-shell --print-to-pdf: %.0f ms\n", b);
  Report("Vantorix.Cef, conversionDelay 0", fast, b);
  Report("Vantorix.Cef, default settings (conversionDelay 500)", defaults, b);
  // This is reached only when every conversion succeeded, because RunProgram exits the process on
  // a failure and leaves the directory behind.
  std::filesystem::remove_all(dir);
  return 0;
}
