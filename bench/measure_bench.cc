// The cost of measuring a page no taller than its window, against the page's size: generated
// pages of 1k to 100k elements, each converted as is (measured) and with a set window height
// (which skips the measurement), interleaved, median of the rounds. The measurement's own time
// is read from the verbose log, from "Measuring page height" to the content height line.
//
//   measure_bench [rounds] [largest element count] [timeout per conversion, s] [kinds]
//
// Kinds (all unless a comma-separated list names some): "shown" (a 40vh hero, then N
// one-pixel boxes and one-pixel letters), "hidden" (a 40vh hero and a display:none list of N
// items), "bottom" (N small boxes placed with bottom: in a 60vh box, as a seat map: 6 px
// seats, each holding a letter), "generated" (the seat map, each seat also drawing a 2 px
// ::before bullet placed absolutely in its corner) and "closed" (a 40vh hero above N hosts,
// each with a declarative closed shadow root holding a one-pixel label). For each kind and
// size it prints the content height, the measurement's median and its growth (its ratio to
// the previous size's), the conversion's median measured ("with") and with the set height
// ("without"), their difference and its growth, and notes: runs whose measurement gave up
// and used the window's height, failures. Doubling the elements should at most double the
// measurement's time.
//
//   measure_bench load [rounds] [timeout per conversion, s]
//
// The same sheet alone and on a busy machine: stress pages (a 40vh hero above 50k elements,
// 190 of them with an inline transition, or all under "* {transition: all 1s}"; seat maps of
// 5k and 20k boxes; 300k plain style rules; 1,999 and 2,001 class rules with a transition among
// 20k elements) are converted each alone, then six at once beside four busy loops per core.
// Each page's sheet (pdfinfo's page size, the content height) must be the same in both. The
// 20k seat map is also converted with a set viewportHeight of 1448 (its window, so nothing is
// measured): measured, it should take at most 1.5x that time + 0.5 s.
//
//   measure_bench pairs [rounds] [timeout per conversion, s] [scale]
//
// Each hostile page beside its control in the same run, one conversion at a time, the page
// first in even rounds and its control first in odd ones (the pages in bench/generated_pages.h;
// a scale under 1, e.g. 0.1, multiplies their counts for a quick look at the harness):
//   shelf-20k-bullets   a shelf map of 20,000 absolutely placed cells with letters, each with
//                       an absolutely placed 2 px ::before bullet; control: no bullets;
//   shelf-5k-bullets    the same with 5,000 cells;
//   nested-1000-closed  1,000 nested hosts with closed roots, each slotting the next, the
//                       innermost root holding a bar fixed to the bottom; control: open roots;
//   shell-120-closed    a shell with a closed root (a header, a 30vh chart, a slot) whose
//                       slotted light DOM is 120 levels deep; control: an open root;
//   hosts-10k-closed    10,000 hosts with closed roots; control: open roots;
//   report-5mb-image    a one-page report with a 5.2 MB inline data: PNG; control: a 4 x 4
//                       one shown at the same size;
//   seats-20k           the 20k seat map; control: the same with a set viewportHeight of 1448,
//                       which measures nothing: whole conversions are compared ("t").
// For each it prints the control's and the page's median measurement ("m": "Measuring page
// height" to the content height line), their ratio, whether the page is within 1.5 x the
// control + 500 ms, whether every run of both got the same sheet (pdfinfo's page size and
// page count), that sheet, and notes: failures, measurements that gave up, content heights
// that differ between the two.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/generated_pages.h"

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

// Set by SIGINT or SIGTERM in the load mode: every conversion still running is ended, and
// the busy loops with them.
volatile std::sig_atomic_t g_stop = 0;

// A program run in a process group of its own, with its standard output in out.
struct Child {
  pid_t pid = -1;
  Clock::time_point t0, termedAt;
  double timeout_s = 0;
  bool termed = false, killed = false, timedOut = false;
  std::string out;
};

Child Start(const std::vector<std::string>& argv, const std::string& out_path, double timeout_s) {
  Child c;
  c.out = out_path;
  c.timeout_s = timeout_s;
  std::fflush(stdout);
  std::fflush(stderr);
  c.t0 = Clock::now();
  c.pid = fork();
  if (c.pid == 0) {
    setpgid(0, 0);
    freopen(out_path.c_str(), "w", stdout);
    freopen("/dev/null", "w", stderr);
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execv(a[0], a.data());
    _exit(127);
  }
  if (c.pid > 0) setpgid(c.pid, c.pid);
  return c;
}

// Past the timeout (or when told to stop) the group is sent SIGTERM (the program then
// removes its temporary folders), and SIGKILL when it is still there ten seconds later.
// True once the child is reaped, with r filled.
bool Poll(Child& c, RunResult* r, bool stop = false) {
  int status = 0;
  if (c.pid < 0) {
    r->code = 127;
    return true;
  }
  if (waitpid(c.pid, &status, WNOHANG) == c.pid) {
    r->wall = std::chrono::duration<double, std::milli>(Clock::now() - c.t0).count();
    r->code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r->timedOut = c.timedOut;
    r->log = ReadAll(c.out);
    return true;
  }
  const auto now = Clock::now();
  const double s = std::chrono::duration<double>(now - c.t0).count();
  if (!c.termed && (s > c.timeout_s || stop || g_stop)) {
    c.timedOut = s > c.timeout_s;
    c.termed = true;
    c.termedAt = now;
    kill(-c.pid, SIGTERM);
  } else if (c.termed && !c.killed && now - c.termedAt > std::chrono::seconds(10)) {
    c.killed = true;
    kill(-c.pid, SIGKILL);
  }
  return false;
}

RunResult Run(const std::vector<std::string>& argv, const std::string& out_path, double timeout_s) {
  Child c = Start(argv, out_path, timeout_s);
  RunResult r;
  while (!Poll(c, &r)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
      ".seats{position:relative;height:60vh;background:#eee}.seats i{position:absolute;width:6px;height:6px;"
      "font:6px/6px sans-serif;font-style:normal;color:#fff;background:#a33}"
      ".bullets i::before{content:\"\";position:absolute;right:0;top:0;width:2px;height:2px;background:#fc0}"
      "</style></head><body>";
  if (kind == "shown") {
    // Half boxes, half one-pixel letters: about 100 rows at 100k, under the window's height.
    s += "<div class=hero>Hero</div><div class=t>";
    for (int i = 0; i < n; ++i) s += (i % 2) ? "<span>a</span>" : "<b></b>";
    s += "</div>";
  } else if (kind == "hidden") {
    s += "<div class=hero>Hero</div><p>Short text after the hero.</p><ul style=display:none>";
    for (int i = 0; i < n; ++i) s += "<li>item " + std::to_string(i) + "</li>";
    s += "</ul>";
  } else if (kind == "closed") {
    return vtrx_bench::ShadowHostsPage(n, true);
  } else {
    // Each seat a 6 px box holding its row's letter, 160 to a row; "generated" gives each a
    // 2 px ::before bullet placed absolutely in its corner.
    s += kind == "generated" ? "<h1>Seats</h1><div class=\"seats bullets\">" : "<h1>Seats</h1><div class=seats>";
    for (int i = 0; i < n; ++i)
      s += "<i style=\"left:" + std::to_string((i % 160) * 6.4) + "px;bottom:" + std::to_string((i / 160) % 120 * 7) +
           "px\">" + std::string(1, static_cast<char>('A' + (i / 160) % 26)) + "</i>";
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

// ---- The load mode: each stress page's sheet alone and on a busy machine.

// Children spinning, each ended by its own alarm at the latest and with the bench; all are
// killed and reaped when this goes out of scope.
class BusyLoops {
 public:
  BusyLoops(int count, unsigned bound_s) {
    const pid_t parent = getpid();
    std::fflush(stdout);
    std::fflush(stderr);
    for (int i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(0);
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        alarm(bound_s);
        volatile unsigned long spins = 0;
        for (;;) spins = spins + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;
  ~BusyLoops() { Stop(); }
  int Count() const { return static_cast<int>(pids_.size()); }
  // How many had ended on their own bound before: the load was lighter after that.
  int Stop() {
    int early = 0;
    for (pid_t p : pids_) kill(p, SIGKILL);
    for (pid_t p : pids_) {
      int status = 0;
      while (waitpid(p, &status, 0) < 0 && errno == EINTR) {
      }
      if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) ++early;
    }
    pids_.clear();
    return early;
  }

 private:
  std::vector<pid_t> pids_;
};

void OnStop(int) { g_stop = 1; }

std::string LoadAverage() {
  std::string s = ReadAll("/proc/loadavg");
  std::istringstream in(s);
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

struct Stress {
  std::string name;
  int elements = 0;
  std::string file;  // the page, shared by the entries that convert it
  bool window = false;  // converted with a set viewportHeight, which skips the measurement
};

// n elements, every stride-th of the first count given extra attributes.
std::string Elements(int n, int count, int stride, const std::string& extra) {
  std::string s = "<div class=t>";
  for (int i = 0; i < n; ++i) {
    const std::string attr = (i % stride == 0 && i / stride < count) ? " " + extra : "";
    s += (i % 2) ? "<span" + attr + ">a</span>" : "<b" + attr + "></b>";
  }
  return s + "</div>";
}

std::string StressPage(const std::string& name) {
  const std::string head = "<!doctype html><html><head><meta charset=utf-8><style>"
                           "body{margin:8px;font:16px sans-serif}.hero{height:40vh;background:#dde}"
                           "b{display:inline-block;width:1px;height:1px;background:#345}"
                           ".t{font-size:1px;line-height:1px}";
  const std::string hero = "</style></head><body><div class=hero>Hero</div><p>Short text after the hero.</p>";
  if (name == "inline-190")
    return head + hero + Elements(50000, 190, 263, "style=\"transition: height 1s\"") + "</body></html>";
  if (name == "all-1s") return head + "*{transition:all 1s}" + hero + Elements(50000, 0, 1, "") + "</body></html>";
  if (name == "rules-300k") {
    std::string s = head;
    for (int i = 0; i < 300000; ++i) s += ".r" + std::to_string(i) + "{color:red}";
    return s + hero + "<p class=r7>One of the rules is used.</p></body></html>";
  }
  if (name == "trans-1999" || name == "trans-2001") {
    const int k = name == "trans-1999" ? 1999 : 2001;
    std::string s = head;
    for (int i = 0; i < k; ++i) s += ".c" + std::to_string(i) + "{transition:height 1s}";
    s += hero + "<div class=t>";
    for (int i = 0; i < 20000; ++i) s += "<b class=c" + std::to_string(i % k) + "></b>";
    return s + "</div></body></html>";
  }
  return Page("bottom", name == "seats-5k" ? 5000 : 20000);
}

// What one conversion gave: its sheet, its measurement, its time.
struct Reading {
  bool ok = false;
  std::string failure;
  double wall = 0;
  std::string height = "-";  // the content height line's figure
  std::string sheet = "?";   // the PDF's page size and page count
  std::string gaveUp;        // why the measurement gave up, when it did
  std::string views = "-", work = "-";
  double measure = -1;  // ms, from "Measuring page height" to the content height line
  std::vector<std::string> reasons;  // the log's lines on views turned down or not compared
  std::string log;                   // where the log is
};

std::string After(const std::string& line, const std::string& marker) {
  const size_t at = line.find(marker);
  if (at == std::string::npos) return "";
  const size_t start = at + marker.size();
  size_t end = start;
  while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
  return line.substr(start, end - start);
}

Reading Read(const RunResult& r, const std::string& dir, double timeout_s) {
  Reading g;
  g.wall = r.wall;
  g.log = dir + "/program.log";
  if (r.timedOut) g.failure = "timeout after " + std::to_string(static_cast<int>(timeout_s)) + " s";
  else if (r.code != 0) g.failure = "exit " + std::to_string(r.code);
  std::istringstream in(r.log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("PDF content height: ") != std::string::npos) g.height = HeightOf(line);
    if (line.find("The page was read in ") != std::string::npos) {
      g.views = After(line, "read in ");
      g.work = After(line, "with ");
    }
    const size_t open = line.find("was not read in a 1 px view (");
    if (open != std::string::npos) g.gaveUp = line.substr(open + 29, line.rfind(')') - open - 29);
    if (line.find("px: ") != std::string::npos || line.find("not compared") != std::string::npos ||
        open != std::string::npos)
      g.reasons.push_back(line);
  }
  const double begin = Stamp(r.log, "Measuring page height"), end = Stamp(r.log, "PDF content height: ");
  if (begin >= 0 && end >= 0) g.measure = end - begin;
  if (!g.failure.empty()) return g;
  const RunResult info = Run({"/usr/bin/pdfinfo", dir + "/out.pdf"}, dir + "/pdfinfo.txt", 30);
  std::istringstream pdf(info.log);
  std::string size, pages;
  while (std::getline(pdf, line)) {
    if (line.rfind("Page size:", 0) == 0) size = line.substr(line.find_first_not_of(' ', 10));
    if (line.rfind("Pages:", 0) == 0) pages = line.substr(line.find_first_not_of(' ', 6));
  }
  if (info.code != 0 || size.empty()) {
    g.failure = g_stop ? "stopped" : "pdfinfo could not read the PDF";
    return g;
  }
  g.sheet = size + ", " + pages + (pages == "1" ? " page" : " pages");
  g.ok = true;
  return g;
}

// Converts every page rounds times, at_once at a time; with keepBusy, further conversions
// (whose readings are dropped) keep at_once running until the last recorded one ends.
std::vector<std::vector<Reading>> Phase(const std::vector<Stress>& pages, const std::string& phase, int rounds,
                                        int at_once, bool keepBusy, double timeout_s, const std::string& dir) {
  struct Job {
    size_t page;
    bool recorded;
    std::string dir;
    Child child;
  };
  std::vector<std::vector<Reading>> out(pages.size());
  std::vector<std::pair<size_t, int>> queue;
  for (int r = 0; r < rounds; ++r)
    for (size_t p = 0; p < pages.size(); ++p) queue.push_back({p, r});
  size_t next = 0, fillers = 0;
  std::vector<Job> running;
  auto recordedRunning = [&] {
    return std::any_of(running.begin(), running.end(), [](const Job& j) { return j.recorded; });
  };
  while (next < queue.size() || !running.empty()) {
    while (!g_stop && static_cast<int>(running.size()) < at_once &&
           (next < queue.size() || (keepBusy && recordedRunning()))) {
      Job j;
      j.recorded = next < queue.size();
      j.page = j.recorded ? queue[next].first : fillers % pages.size();
      j.dir = dir + "/" + phase + "-" + pages[j.page].name + (pages[j.page].window ? "-set" : "") + "-" +
              (j.recorded ? std::to_string(queue[next].second) : "filler" + std::to_string(fillers));
      j.recorded ? ++next : ++fillers;
      std::filesystem::create_directories(j.dir);
      const std::string cfg = dir + (pages[j.page].window ? "/window.json" : "/measured.json");
      j.child = Start({VTRX_PROGRAM, pages[j.page].file, j.dir + "/out.pdf", "--config=" + cfg, "--verbose"},
                      j.dir + "/program.log", timeout_s);
      running.push_back(std::move(j));
    }
    if (g_stop) next = queue.size();
    // The fillers end with the last recorded conversion.
    const bool stopFillers = !recordedRunning() && next == queue.size();
    for (size_t i = 0; i < running.size();) {
      RunResult r;
      if (!Poll(running[i].child, &r, stopFillers && !running[i].recorded)) {
        ++i;
        continue;
      }
      if (running[i].recorded) {
        out[running[i].page].push_back(Read(r, running[i].dir, timeout_s));
      } else {
        std::filesystem::remove_all(running[i].dir);
      }
      running.erase(running.begin() + i);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::printf("  %s: %zu conversions recorded, %zu more kept the machine busy; load average now %s\n",
              phase.c_str(), queue.size(), fillers, LoadAverage().c_str());
  std::fflush(stdout);
  return out;
}

std::string Distinct(const std::vector<Reading>& rs, std::string Reading::*field) {
  std::vector<std::string> seen;
  for (const Reading& r : rs)
    if (r.ok && std::find(seen.begin(), seen.end(), r.*field) == seen.end()) seen.push_back(r.*field);
  std::string s;
  for (const std::string& v : seen) s += (s.empty() ? "" : "|") + v;
  return s.empty() ? "-" : s;
}

double MedianOf(const std::vector<Reading>& rs, double Reading::*field) {
  std::vector<double> v;
  for (const Reading& r : rs)
    if (r.ok && r.*field >= 0) v.push_back(r.*field);
  return v.empty() ? -1 : Median(v);
}

std::string Ms(double v) { return v < 0 ? "-" : std::to_string(static_cast<long>(v + 0.5)); }

int LoadMode(int rounds, double timeout_s) {
  struct sigaction sa {};
  sa.sa_handler = OnStop;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
  char tmpl[] = "/tmp/vtrx_measure_bench_XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  // 1448 px: the window a PDF's page is shown in by default (A4's shape at 1024 px wide).
  std::ofstream(dir + "/measured.json") << R"({"conversionDelay": 0})";
  std::ofstream(dir + "/window.json") << R"({"conversionDelay": 0, "viewportHeight": 1448})";
  std::vector<Stress> pages;
  for (const auto& [name, n] : std::vector<std::pair<std::string, int>>{
           {"inline-190", 50000}, {"all-1s", 50000}, {"seats-5k", 5000}, {"seats-20k", 20000},
           {"rules-300k", 3}, {"trans-1999", 20000}, {"trans-2001", 20000}}) {
    Stress s{name, n, dir + "/" + name + ".html", false};
    std::ofstream(s.file) << StressPage(name);
    pages.push_back(s);
  }
  // Its baseline, a set window height, next in the queue: under load the two start together
  // and share the machine's busiest moments alike.
  const size_t seats = 3, seatsSet = seats + 1;
  pages.insert(pages.begin() + seatsSet, Stress{"seats-20k", 20000, pages[seats].file, true});

  std::printf("%d round(s), timeout %.0f s per conversion, %ld cores; load average at the start %s\n", rounds,
              timeout_s, cores, LoadAverage().c_str());
  std::fflush(stdout);
  auto alone = Phase(pages, "alone", rounds, 1, false, timeout_s, dir);
  std::vector<std::vector<Reading>> loaded;
  int spinners = 0, early = 0;
  if (!g_stop) {
    // Bounded past the longest the phase can take, six conversions at a time.
    const size_t waves = (pages.size() * rounds + 5) / 6 + 1;
    BusyLoops busy(static_cast<int>(4 * cores), static_cast<unsigned>(waves * (timeout_s + 15) + 60));
    spinners = busy.Count();
    std::printf("  %d busy loops started; load average %s\n", spinners, LoadAverage().c_str());
    loaded = Phase(pages, "loaded", rounds, 6, true, timeout_s, dir);
    early = busy.Stop();
  }
  loaded.resize(pages.size());

  if (g_stop) std::printf("\nstopped by a signal: the conversions it cut short count as failed, the rest not run\n");
  std::printf("\nunder load: six conversions at once beside %d busy loops (4 per core)%s; times are medians in ms\n"
              "(t: the conversion, m: the measurement, from \"Measuring page height\" to the content height line)\n",
              spinners, early ? (", " + std::to_string(early) + " of which ended early").c_str() : "");
  std::printf("%-15s %8s %7s %7s %-34s %-5s %8s %8s %8s %8s %-22s %5s %9s\n", "page", "elements", "alone",
              "loaded", "sheet alone", "same", "t alone", "t loaded", "m alone", "m loaded", "gave up", "views",
              "work");
  bool keep = false;
  std::vector<size_t> differing;
  for (size_t p = 0; p < pages.size(); ++p) {
    std::vector<Reading> all = alone[p];
    all.insert(all.end(), loaded[p].begin(), loaded[p].end());
    std::string failures, gaveUp;
    int gave = 0, ok = 0;
    for (const Reading& r : all) {
      if (!r.ok && failures.empty()) failures = r.failure + " (" + r.log + ")";
      ok += r.ok;
      if (!r.gaveUp.empty() && !gave++) gaveUp = r.gaveUp;
    }
    const bool same = ok > 0 && Distinct(all, &Reading::sheet).find('|') == std::string::npos &&
                      Distinct(all, &Reading::height).find('|') == std::string::npos;
    const std::string a = Distinct(alone[p], &Reading::sheet), l = Distinct(loaded[p], &Reading::sheet);
    const std::string name = pages[p].name + (pages[p].window ? " set" : "");
    char gave_s[40];
    std::snprintf(gave_s, sizeof gave_s, "%s", gave ? (std::to_string(gave) + "/" + std::to_string(all.size()) + ": " + gaveUp).c_str() : "no");
    std::printf("%-15s %8d %7s %7s %-34s %-5s %8s %8s %8s %8s %-22s %5s %9s\n", name.c_str(), pages[p].elements,
                Distinct(alone[p], &Reading::height).c_str(), Distinct(loaded[p], &Reading::height).c_str(),
                a.c_str(), failures.empty() && ok ? (same ? "yes" : "NO") : "-",
                Ms(MedianOf(alone[p], &Reading::wall)).c_str(), Ms(MedianOf(loaded[p], &Reading::wall)).c_str(),
                Ms(MedianOf(alone[p], &Reading::measure)).c_str(), Ms(MedianOf(loaded[p], &Reading::measure)).c_str(),
                gave_s, Distinct(all, &Reading::views).c_str(), Distinct(all, &Reading::work).c_str());
    if (gave && std::strlen(gave_s) >= sizeof gave_s - 1) std::printf("%15s gave up: %s\n", "", gaveUp.c_str());
    if (l != a && l != "-") std::printf("%15s sheet loaded: %s\n", "", l.c_str());
    if (!failures.empty()) {
      std::printf("%15s failed: %s\n", "", failures.c_str());
      keep = true;
    }
    if (!same && failures.empty() && ok) differing.push_back(p);
  }

  // The measurement against a set window height, on the largest seat map.
  std::printf("\nseats-20k, measured against viewportHeight 1448 (no measurement); bound 1.5x + 500 ms:\n");
  for (const auto& [label, runs] : {std::pair{"alone", &alone}, std::pair{"loaded", &loaded}}) {
    const double with = MedianOf((*runs)[seats], &Reading::wall);
    const double without = MedianOf((*runs)[seatsSet], &Reading::wall);
    if (with <= 0 || without <= 0) {
      std::printf("  %-7s not measured\n", label);
      continue;
    }
    const double bound = 1.5 * without + 500;
    std::printf("  %-7s %8.0f ms against %8.0f ms: ratio %.2f, bound %.0f ms: %s (%.0f%% of it)\n", label, with,
                without, with / without, bound, with <= bound ? "within" : "OVER", 100 * with / bound);
  }

  for (size_t p : differing) {
    keep = true;
    std::printf("\n%s: the sheet differs; each run's sheet, height and reason lines:\n", pages[p].name.c_str());
    for (const auto& [label, runs] : {std::pair{"alone", &alone[p]}, std::pair{"loaded", &loaded[p]}})
      for (const Reading& r : *runs) {
        std::printf("  %s, %s, %s px, %.0f ms (%s)\n", label, r.sheet.c_str(), r.height.c_str(), r.wall,
                    r.log.c_str());
        for (const std::string& line : r.reasons) std::printf("    %s\n", line.c_str());
      }
  }
  if (keep)
    std::printf("\nlogs kept: %s\n", dir.c_str());
  else
    std::filesystem::remove_all(dir);
  return g_stop ? 130 : 0;
}

// ---- The pairs mode: each hostile page beside its control, alternating, one at a time.

struct Pair {
  std::string name, control;
  std::string page, controlPage;  // the files
  bool controlSet = false;        // the control has a set viewportHeight: conversions are compared
  std::vector<Reading> pageRuns, controlRuns;
};

int PairsMode(int rounds, double timeout_s, double scale) {
  struct sigaction sa {};
  sa.sa_handler = OnStop;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  char tmpl[] = "/tmp/vtrx_measure_bench_XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  std::ofstream(dir + "/measured.json") << R"({"conversionDelay": 0})";
  std::ofstream(dir + "/window.json") << R"({"conversionDelay": 0, "viewportHeight": 1448})";
  auto file = [&](const std::string& name, const std::string& html) {
    const std::string path = dir + "/" + name + ".html";
    std::ofstream(path) << html;
    return path;
  };
  std::vector<Pair> pairs;
  auto add = [&](const std::string& name, const std::string& html, const std::string& control,
                 const std::string& controlHtml) {
    pairs.push_back({name, control, file(name, html), file(control, controlHtml), false, {}, {}});
  };
  using namespace vtrx_bench;
  // Counts scaled down for a quick look at the harness; names say the counts used.
  auto n = [scale](int count) { return std::max(1, static_cast<int>(count * scale + 0.5)); };
  auto k = [](int count) { return count % 1000 ? std::to_string(count) : std::to_string(count / 1000) + "k"; };
  for (int cells : {n(20000), n(5000)})
    add("shelf-" + k(cells) + "-bullets", ShelfPage(cells, true), "shelf-" + k(cells), ShelfPage(cells, false));
  const int depth = n(1000), levels = n(120), hosts = n(10000), seatCount = n(20000);
  add("nested-" + k(depth) + "-closed", NestedHostsPage(depth, true), "nested-" + k(depth) + "-open",
      NestedHostsPage(depth, false));
  add("shell-" + k(levels) + "-closed", ShellPage(levels, true), "shell-" + k(levels) + "-open", ShellPage(levels, false));
  add("hosts-" + k(hosts) + "-closed", ShadowHostsPage(hosts, true), "hosts-" + k(hosts) + "-open",
      ShadowHostsPage(hosts, false));
  add("report-5mb-image", ImageReportPage(true), "report-small-image", ImageReportPage(false));
  // The seat map against the same page with a set window height, which skips the measurement.
  const std::string seatsName = "seats-" + k(seatCount), seats = file(seatsName, Page("bottom", seatCount));
  pairs.push_back({seatsName, seatsName + " set", seats, seats, true, {}, {}});

  std::printf("%d round(s), timeout %.0f s per conversion, one conversion at a time, counts x%g; load average at the"
              " start %s\n",
              rounds, timeout_s, scale, LoadAverage().c_str());
  std::fflush(stdout);
  auto convert = [&](const std::string& page, bool set, const std::string& runDir) {
    std::filesystem::create_directories(runDir);
    const RunResult r = Run({VTRX_PROGRAM, page, runDir + "/out.pdf",
                             "--config=" + dir + (set ? "/window.json" : "/measured.json"), "--verbose"},
                            runDir + "/program.log", timeout_s);
    return Read(r, runDir, timeout_s);
  };
  // Alternating rounds: the page first, then its control first, so that neither always
  // meets the machine as the other left it.
  for (int r = 0; r < rounds && !g_stop; ++r) {
    for (Pair& p : pairs) {
      for (int side = 0; side < 2 && !g_stop; ++side) {
        const bool control = (side == 0) == (r % 2 == 1);
        const std::string name = control ? p.control : p.name;
        Reading g = convert(control ? p.controlPage : p.page, control && p.controlSet,
                            dir + "/" + name + "-" + std::to_string(r));
        (control ? p.controlRuns : p.pageRuns).push_back(std::move(g));
      }
    }
    std::printf("  round %d of %d done; load average %s\n", r + 1, rounds, LoadAverage().c_str());
    std::fflush(stdout);
  }

  if (g_stop) std::printf("\nstopped by a signal: the conversions it cut short count as failed, the rest not run\n");
  std::printf("\nmedians in ms; m: the measurement (\"Measuring page height\" to the content height line), t: the whole"
              " conversion,\ncompared where the control's set viewportHeight skips the measurement;"
              " bound: 1.5 x control + 500 ms\n");
  std::printf("%-19s %-19s %-2s %8s %8s %6s %8s %-6s %-5s %-34s %s\n", "page", "control", "of", "ctl ms", "page ms",
              "ratio", "bound", "within", "same", "sheet", "notes");
  bool keep = false;
  for (const Pair& p : pairs) {
    std::vector<Reading> all = p.pageRuns;
    all.insert(all.end(), p.controlRuns.begin(), p.controlRuns.end());
    std::string notes;
    int ok = 0;
    for (const Reading& g : all) {
      ok += g.ok;
      if (!g.ok && notes.find("failed") == std::string::npos) notes += "failed: " + g.failure + " (" + g.log + "); ";
    }
    for (const auto& [label, runs] : {std::pair{"page", &p.pageRuns}, std::pair{"control", &p.controlRuns}}) {
      int gave = 0;
      std::string why;
      for (const Reading& g : *runs)
        if (!g.gaveUp.empty() && !gave++) why = g.gaveUp;
      // The reason can quote a whole node from DevTools.
      if (why.size() > 100) why = why.substr(0, 97) + "...";
      if (gave)
        notes += std::string(label) + " gave up " + std::to_string(gave) + "/" + std::to_string(runs->size()) +
                 " (" + why + "); ";
    }
    // A set window height prints the window's sheet: only the page's own runs are compared.
    const std::vector<Reading>& compared = p.controlSet ? p.pageRuns : all;
    const std::string heights = Distinct(all, &Reading::height), sheets = Distinct(compared, &Reading::sheet);
    if (heights.find('|') != std::string::npos && !p.controlSet)
      notes += "heights page " + Distinct(p.pageRuns, &Reading::height) + ", control " +
               Distinct(p.controlRuns, &Reading::height) + "; ";
    const bool allOk = ok == static_cast<int>(all.size()) && !all.empty() && !p.pageRuns.empty() &&
                       !p.controlRuns.empty();
    const bool same = allOk && sheets.find('|') == std::string::npos;
    keep = keep || !same;
    if (p.controlSet && allOk) notes += "same: the page's runs alike (the control prints its window's sheet); ";
    double Reading::*what = p.controlSet ? &Reading::wall : &Reading::measure;
    const double c = MedianOf(p.controlRuns, what), m = MedianOf(p.pageRuns, what);
    const bool measured = allOk && c >= 0 && m >= 0;
    if (allOk && !measured) notes += "no measurement in a log; ";
    const double bound = 1.5 * c + 500;
    char ratio[16] = "-", bound_s[16] = "-";
    if (measured && c > 0) std::snprintf(ratio, sizeof ratio, "%.2f", m / c);
    if (measured) std::snprintf(bound_s, sizeof bound_s, "%.0f", bound);
    if (!notes.empty()) notes.resize(notes.size() - 2);
    std::printf("%-19s %-19s %-2s %8s %8s %6s %8s %-6s %-5s %-34s %s\n", p.name.c_str(), p.control.c_str(),
                p.controlSet ? "t" : "m", Ms(c).c_str(), Ms(m).c_str(), ratio, bound_s,
                measured ? (m <= bound ? "yes" : "NO") : "-", allOk ? (same ? "yes" : "NO") : "-", sheets.c_str(),
                notes.c_str());
  }
  if (keep)
    std::printf("\nlogs kept: %s\n", dir.c_str());
  else
    std::filesystem::remove_all(dir);
  return g_stop ? 130 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "load")
    return LoadMode(argc > 2 ? std::max(1, std::atoi(argv[2])) : 2, argc > 3 ? std::max(5.0, std::atof(argv[3])) : 180);
  if (argc > 1 && std::string(argv[1]) == "pairs")
    return PairsMode(argc > 2 ? std::max(1, std::atoi(argv[2])) : 3, argc > 3 ? std::max(5.0, std::atof(argv[3])) : 180,
                     argc > 4 ? std::min(1.0, std::max(0.001, std::atof(argv[4]))) : 1);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int largest = argc > 2 ? std::max(1000, std::atoi(argv[2])) : 100000;
  bool keep = false;
  const double timeout_s = argc > 3 ? std::max(5.0, std::atof(argv[3])) : 90;
  const std::vector<std::string> allKinds = {"shown", "hidden", "bottom", "generated", "closed"};
  std::vector<std::string> kinds = allKinds;
  if (argc > 4) {
    kinds.clear();
    std::istringstream list(argv[4]);
    for (std::string k; std::getline(list, k, ',');) {
      if (std::find(allKinds.begin(), allKinds.end(), k) == allKinds.end()) {
        std::fprintf(stderr, "unknown kind \"%s\": kinds are shown, hidden, bottom, generated, closed\n", k.c_str());
        return 2;
      }
      kinds.push_back(k);
    }
  }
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
  std::printf("%-9s %8s %8s %9s %8s %8s %8s %7s %7s  %s\n", "kind", "elements", "height", "measure", "growth",
              "with", "without", "diff", "growth", "notes");
  for (const std::string& kind : kinds) {
    double prevMeasure = 0, prevDiff = 0;
    int prevN = 0;
    bool stopped = false;
    for (int n : sizes) {
      if (stopped) {
        std::printf("%-9s %8d  not run: a smaller page failed or timed out\n", kind.c_str(), n);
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
        std::printf("%-9s %8d  %s\n", kind.c_str(), n, s.failure.c_str());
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
      std::printf("%-9s %8d %8s %9.0f %8s %8.0f %8.0f %7.0f %7s  %s\n", kind.c_str(), n, s.height.c_str(), m, mg, w,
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
