// The cost of measuring a page no taller than its window, against the page's size: generated
// pages of 1k to 100k elements, each converted as is (measured) and with a set window height
// (which skips the measurement), interleaved, median of the rounds. The measurement's own time
// is read from the verbose log, from "Measuring page height" to the content height line.
//
//   measure_bench [rounds] [largest element count] [timeout per conversion, s]
//
// Kinds: "shown" (a 40vh hero, then N one-pixel boxes and one-pixel letters),
// "hidden" (a 40vh hero and a display:none list of N items) and "bottom" (N small boxes placed
// with bottom: in a 60vh box, as a seat map). Doubling the elements should at most double the
// measurement's time; "growth" is its ratio to the previous size's.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct RunResult {
  double wall = 0;
  int code = 0;
  bool timedOut = false;
  std::string log;
};

// Runs argv in a process group of its own, with its standard output in out_path. Past the
// timeout the group is sent SIGTERM (the program then removes its temporary folders), and
// SIGKILL when it is still there ten seconds later.
RunResult Run(const std::vector<std::string>& argv, const std::string& out_path, double timeout_s) {
  RunResult r;
  std::fflush(stdout);
  const auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    freopen(out_path.c_str(), "w", stdout);
    freopen("/dev/null", "w", stderr);
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execv(a[0], a.data());
    _exit(127);
  }
  setpgid(pid, pid);
  int status = 0;
  bool termed = false, killed = false;
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!termed && s > timeout_s) {
      r.timedOut = termed = true;
      kill(-pid, SIGTERM);
    } else if (termed && !killed && s > timeout_s + 10) {
      killed = true;
      kill(-pid, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  r.wall = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.log = ReadAll(out_path);
  return r;
}

// The elapsed-milliseconds prefix of the first log line holding marker; -1 when absent.
double Stamp(const std::string& log, const std::string& marker, std::string* line_out = nullptr) {
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(marker) == std::string::npos || line.rfind("[+", 0) != 0) continue;
    if (line_out) *line_out = line;
    return std::atof(line.c_str() + 2);
  }
  return -1;
}

std::string Page(const std::string& kind, int n) {
  std::string s =
      "<!doctype html><html><head><meta charset=utf-8><style>"
      "body{margin:8px;font:16px sans-serif}.hero{height:40vh;background:#dde}"
      "b{display:inline-block;width:1px;height:1px;background:#345}.t{font-size:1px;line-height:1px}"
      ".seats{position:relative;height:60vh;background:#eee}.seats i{position:absolute;width:2px;height:2px;"
      "background:#a33}</style></head><body>";
  if (kind == "shown") {
    // Half boxes, half one-pixel letters: about 100 rows at 100k, under the window's height.
    s += "<div class=hero>Hero</div><div class=t>";
    for (int i = 0; i < n; ++i) s += (i % 2) ? "<span>a</span>" : "<b></b>";
    s += "</div>";
  } else if (kind == "hidden") {
    s += "<div class=hero>Hero</div><p>Short text after the hero.</p><ul style=display:none>";
    for (int i = 0; i < n; ++i) s += "<li>item " + std::to_string(i) + "</li>";
    s += "</ul>";
  } else {
    s += "<h1>Seats</h1><div class=seats>";
    for (int i = 0; i < n; ++i)
      s += "<i style=\"left:" + std::to_string((i % 400) * 2.5) + "px;bottom:" + std::to_string((i / 400) % 120 * 3) +
           "px\"></i>";
    s += "</div>";
  }
  return s + "</body></html>";
}

struct Sample {
  std::vector<double> withWall, withoutWall, measure;
  std::string failure;  // the first failure or timeout seen, empty when none
  std::string height;   // the content height line's figure, from the last measured run
  int fallbacks = 0;    // runs whose measurement gave up and used the window's height
  bool logsKept = false;
  std::string fallbackWhy;  // the first such run's reason
};

std::string HeightOf(const std::string& line) {
  const size_t at = line.find("content height: ");
  if (at == std::string::npos) return "?";
  const size_t start = at + 16;
  return line.substr(start, line.find("px", start) - start);
}

// One conversion; false when it failed or timed out, with why.
bool Convert(const std::string& page, const std::string& dir, bool measured, double timeout_s, Sample* s) {
  const std::string cfg = dir + (measured ? "/measured.json" : "/window.json");
  const std::string log = dir + "/program.log";
  RunResult r = Run({VTRX_PROGRAM, page, dir + "/out.pdf", "--config=" + cfg, "--verbose"}, log, timeout_s);
  const char* which = measured ? "measured" : "window 800";
  char why[160];
  if (r.timedOut) {
    std::snprintf(why, sizeof why, "%s: timeout after %.0f s", which, timeout_s);
  } else if (r.code != 0) {
    std::snprintf(why, sizeof why, "%s: exit %d", which, r.code);
  } else {
    (measured ? s->withWall : s->withoutWall).push_back(r.wall);
    if (!measured) return true;
    std::string line;
    const double begin = Stamp(r.log, "Measuring page height");
    const double end = Stamp(r.log, "content height: ", &line);
    if (begin < 0 || end < 0) {
      std::snprintf(why, sizeof why, "measured: no measurement in the log");
      if (s->failure.empty()) s->failure = why;
      return true;
    }
    s->measure.push_back(end - begin);
    s->height = HeightOf(line);
    std::string gaveUp;
    if (Stamp(r.log, "was not read in a 1 px view", &gaveUp) >= 0) {
      ++s->fallbacks;
      const size_t open = gaveUp.find(" view (");
      if (s->fallbackWhy.empty() && open != std::string::npos)
        s->fallbackWhy = gaveUp.substr(open + 7, gaveUp.rfind(')') - open - 7);
    }
    return true;
  }
  if (s->failure.empty()) s->failure = why;
  s->logsKept = true;
  std::fprintf(stderr, "  %s (log kept at %s.%s)\n", why, log.c_str(), measured ? "measured" : "window");
  std::filesystem::copy_file(log, log + (measured ? ".measured" : ".window"),
                             std::filesystem::copy_options::overwrite_existing);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int largest = argc > 2 ? std::max(1000, std::atoi(argv[2])) : 100000;
  bool keep = false;
  const double timeout_s = argc > 3 ? std::max(5.0, std::atof(argv[3])) : 90;
  char tmpl[] = "/tmp/vtrx_measure_bench_XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  std::ofstream(dir + "/measured.json") << R"({"conversionDelay": 0})";
  std::ofstream(dir + "/window.json") << R"({"conversionDelay": 0, "viewportHeight": 800})";
  std::vector<int> sizes;
  for (int n = 1000; n < largest; n *= 2) sizes.push_back(n);
  sizes.push_back(largest);

  std::printf("%d rounds, medians in ms, timeout %.0f s per conversion; measure = \"Measuring page height\" to"
              " the content height line\n",
              rounds, timeout_s);
  std::printf("%-7s %8s %8s %9s %8s %8s %8s %7s %7s  %s\n", "kind", "elements", "height", "measure", "growth",
              "with", "without", "diff", "growth", "notes");
  for (const std::string kind : {"shown", "hidden", "bottom"}) {
    double prevMeasure = 0, prevDiff = 0;
    int prevN = 0;
    bool stopped = false;
    for (int n : sizes) {
      if (stopped) {
        std::printf("%-7s %8d  not run: a smaller page failed or timed out\n", kind.c_str(), n);
        continue;
      }
      const std::string page = dir + "/" + kind + "-" + std::to_string(n) + ".html";
      std::ofstream(page) << Page(kind, n);
      Sample s;
      for (int r = 0; r < rounds && !stopped; ++r) {
        // Interleaved, so that both see the same machine.
        stopped = !Convert(page, dir, true, timeout_s, &s) || !Convert(page, dir, false, timeout_s, &s);
      }
      std::filesystem::remove(page);
      keep = keep || s.logsKept;
      if (stopped) {
        std::printf("%-7s %8d  %s\n", kind.c_str(), n, s.failure.c_str());
        std::fflush(stdout);
        continue;
      }
      const double m = Median(s.measure), w = Median(s.withWall), wo = Median(s.withoutWall), d = w - wo;
      char mg[32] = "", dg[32] = "";
      if (prevN) {
        // A difference lost in the noise (none, or negative) has no growth to show.
        std::snprintf(mg, sizeof mg, prevMeasure > 0 ? "%.2f" : "-", m / prevMeasure);
        std::snprintf(dg, sizeof dg, prevDiff > 0 && d > 0 ? "%.2f" : "-", d / prevDiff);
      }
      std::string notes;
      if (prevN && n != prevN * 2) notes += "elements x" + std::to_string(n / static_cast<double>(prevN)).substr(0, 4);
      if (s.fallbacks) notes += (notes.empty() ? "" : "; ") + std::to_string(s.fallbacks) + " run(s) used the window's height (" +
                 s.fallbackWhy + ")";
      if (!s.failure.empty()) notes += (notes.empty() ? "" : "; ") + s.failure;
      std::printf("%-7s %8d %8s %9.0f %8s %8.0f %8.0f %7.0f %7s  %s\n", kind.c_str(), n, s.height.c_str(), m, mg, w,
                  wo, d, dg, notes.c_str());
      std::fflush(stdout);
      prevMeasure = m;
      prevDiff = d;
      prevN = n;
    }
  }
  // The logs of failed conversions stay for a look.
  if (keep)
    std::printf("logs of the failed conversions: %s\n", dir.c_str());
  else
    std::filesystem::remove_all(dir);
  return 0;
}
