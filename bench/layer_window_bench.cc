// Chromium's CPU time while an animated page 10,000 px tall runs in a view of 1024 x 800,
// beside the same page once its view has grown to 1024 x 10000, past the window its target
// was made with, in alternating rounds of one run. Chromium draws the target one pixel
// square either way, so the grown view costs about as much: drawing all of it would cost
// Chromium many times more on every frame the page renders.
//
//   layer_window_bench [rounds] [seconds]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/pdf_app.h"
#include "include/cef_app.h"
#include "include/cef_client.h"

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// User and system clock ticks of each live process whose command line holds the text.
std::map<int, long> TicksOf(const std::string& text) {
  std::map<int, long> ticks;
  DIR* proc = opendir("/proc");
  if (!proc) return ticks;
  while (dirent* e = readdir(proc)) {
    const int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    const std::string base = std::string("/proc/") + e->d_name;
    if (ReadAll(base + "/cmdline").find(text) == std::string::npos) continue;
    const std::string stat = ReadAll(base + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // After the command's name: state is field 3; utime and stime are fields 14 and 15.
    std::istringstream fields(stat.substr(close + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
      if (i == 14) utime = std::atol(f.c_str());
      if (i == 15) stime = std::atol(f.c_str());
    }
    ticks[pid] = utime + stime;
  }
  closedir(proc);
  return ticks;
}

long TicksSince(const std::map<int, long>& before, const std::map<int, long>& now) {
  long sum = 0;
  for (const auto& [pid, t] : now) {
    auto it = before.find(pid);
    sum += t - (it == before.end() ? 0 : it->second);
  }
  return sum;
}

class AnimatedClient : public CefClient, public CefLoadHandler, public CefRenderHandler, public CefLifeSpanHandler {
 public:
  AnimatedClient(bool grow, int seconds, std::string profile)
      : grow_(grow), seconds_(seconds), profile_(std::move(profile)) {}
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override { rect.Set(0, 0, 1024, height_); }

  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int) override {
    if (!frame->IsMain()) return;
    browser_ = browser;
    if (grow_) {
      height_ = 10000;
      browser->GetHost()->WasResized();
    }
    // A second for the page to settle in its view, then the measured time.
    CefRefPtr<AnimatedClient> self = this;
    CefPostDelayedTask(TID_UI, base::BindOnce([](CefRefPtr<AnimatedClient> c) { c->Start(); }, self), 1000);
  }
  void OnBeforeClose(CefRefPtr<CefBrowser>) override { CefQuitMessageLoop(); }

  long ticks = 0;

 private:
  void Start() {
    start_ = TicksOf(profile_);
    CefRefPtr<AnimatedClient> self = this;
    CefPostDelayedTask(TID_UI, base::BindOnce([](CefRefPtr<AnimatedClient> c) { c->Stop(); }, self),
                       seconds_ * 1000);
  }
  void Stop() {
    ticks = TicksSince(start_, TicksOf(profile_));
    browser_->GetHost()->CloseBrowser(true);
    browser_ = nullptr;
  }

  const bool grow_;
  const int seconds_;
  const std::string profile_;
  int height_ = 800;
  std::map<int, long> start_;
  CefRefPtr<CefBrowser> browser_;
  IMPLEMENT_REFCOUNTING(AnimatedClient);
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::string page = std::string("file://") + VTRX_SOURCE_DIR + "/bench/pages/animated.html";
  char tmpl[] = "/tmp/vtrx_layer_window_bench_XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  CefRefPtr<PdfApp> app = new PdfApp();
  app->userDataDir = dir + "/profile";
  CefSettings settings;
  if (!CefInitialize(CefMainArgs(), settings, app.get(), nullptr)) {
    std::fprintf(stderr, "CefInitialize failed\n");
    return 1;
  }
  std::vector<double> grown, kept;
  for (int round = 0; round < rounds; ++round) {
    // Alternate, so that both see the same machine.
    for (int v = 0; v < 2; ++v) {
      const bool grow = (round + v) % 2 == 0;
      CefRefPtr<AnimatedClient> client = new AnimatedClient(grow, seconds, app->userDataDir);
      CefWindowInfo wi;
      wi.SetAsWindowless(nullptr);
      CefBrowserSettings bs;
      CefBrowserHost::CreateBrowser(wi, client.get(), page, bs, nullptr, nullptr);
      CefRunMessageLoop();
      (grow ? grown : kept).push_back(static_cast<double>(client->ticks));
    }
  }
  CefShutdown();
  std::printf("page: %s, %d rounds of %d s each way, Chromium's CPU ticks (%ld a second) in medians\n",
              page.c_str(), rounds, seconds, sysconf(_SC_CLK_TCK));
  std::printf("  %-52s %8s %8s %8s\n", "", "median", "min", "max");
  auto row = [](const char* name, const std::vector<double>& v) {
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    std::printf("  %-52s %8.0f %8.0f %8.0f\n", name, Median(v), *lo, *hi);
  };
  row("view grown to 1024 x 10000 past its window", grown);
  row("baseline: view of 1024 x 800, its window's size", kept);
  std::printf("  grown / baseline: %.2f\n", Median(grown) / std::max(1.0, Median(kept)));
  std::filesystem::remove_all(dir);
  return 0;
}
