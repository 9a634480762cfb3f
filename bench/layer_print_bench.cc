// From CefInitialize to a written PDF through the browser layer, beside Chromium's
// own one-shot print of the same page, in the same run.
//
//   layer_print_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/pdf_app.h"
#include "include/cef_app.h"
#include "include/cef_client.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Sorts a copy and returns the upper middle value. An empty vector gives 0 instead of an
// out-of-range read.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// A windowless client that drives one print. The main frame finishing its load starts PrintToPDF.
// The print callback then closes the browser and quits the message loop, which returns control to
// RunLayer. RunLayer then reads the loaded and printed times and ok.
class PrintClient : public CefClient, public CefLoadHandler, public CefRenderHandler, public CefPdfPrintCallback {
 public:
  explicit PrintClient(std::string out) : out_(std::move(out)) {}
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
  // The view is a fixed 1024 x 768. It does not set the PDF's paper size, which comes from the
  // settings in OnLoadEnd.
  void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override { rect.Set(0, 0, 1024, 768); }
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int) override {
    // Subframe loads also call OnLoadEnd; only the main frame's load may start the single print.
    if (!frame->IsMain()) return;
    loaded = Clock::now();
    browser_ = browser;
    CefPdfPrintSettings s;
    // 8.27 x 11.69 inches is A4, printed with no margins.
    s.paper_width = 8.27;
    s.paper_height = 11.69;
    s.margin_type = PDF_PRINT_MARGIN_NONE;
    browser->GetHost()->PrintToPDF(out_, s, this);
  }
  void OnPdfPrintFinished(const CefString&, bool ok) override {
    printed = Clock::now();
    this->ok = ok;
    browser_->GetHost()->CloseBrowser(true);
    // The browser reference is dropped once closing has begun, so the client does not keep it
    // after the loop ends.
    browser_ = nullptr;
    CefQuitMessageLoop();
  }
  Clock::time_point loaded, printed;
  bool ok = false;

 private:
  std::string out_;
  CefRefPtr<CefBrowser> browser_;
  IMPLEMENT_REFCOUNTING(PrintClient);
};

struct LayerRun {
  double init, load, print, shutdown, total;
};

// Each run performs a full CefInitialize to CefShutdown with a fresh client. The phases are: init
// = t1 - t0, load = loaded - t1 (browser creation included), print = printed - loaded, shutdown =
// t3 - t2. The total also counts the step from the print callback to the loop's return, so the
// four parts can fall slightly short of it.
LayerRun RunLayer(const std::string& url, const std::string& dir) {
  auto t0 = Clock::now();
  CefRefPtr<PdfApp> app = new PdfApp();
  app->userDataDir = dir + "/profile";
  CefSettings settings;
  // Any failure ends the whole benchmark, because no later run could be compared.
  if (!CefInitialize(CefMainArgs(), settings, app.get(), nullptr)) {
    std::fprintf(stderr, "CefInitialize failed\n");
    std::exit(1);
  }
  auto t1 = Clock::now();
  CefRefPtr<PrintClient> client = new PrintClient(dir + "/layer.pdf");
  CefWindowInfo wi;
  wi.SetAsWindowless(nullptr);
  CefBrowserSettings bs;
  CefBrowserHost::CreateBrowser(wi, client.get(), url, bs, nullptr, nullptr);
  CefRunMessageLoop();
  auto t2 = Clock::now();
  CefShutdown();
  auto t3 = Clock::now();
  if (!client->ok) {
    std::fprintf(stderr, "print failed\n");
    std::exit(1);
  }
  return {Ms(t1 - t0), Ms(client->loaded - t1), Ms(client->printed - client->loaded), Ms(t3 - t2), Ms(t3 - t0)};
}

// Times the entire one-shot process from fork to reaping, including Chromium's start-up and exit.
// If execl fails, the child exits with 127.
double RunBaseline(const std::string& url, const std::string& dir) {
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    freopen("/dev/null", "w", stderr);
    freopen("/dev/null", "w", stdout);
    std::string profile = "--user-data-dir=" + dir + "/baseline-profile";
    std::string out = "--print-to-pdf=" + dir + "/baseline.pdf";
    execl("/usr/lib/chromium/chromium-headless-shell", "chromium-headless-shell", "--no-sandbox", "--disable-gpu",
          "--no-first-run", "--disable-background-networking", "--disable-component-update", "--no-pdf-header-footer",
          profile.c_str(), out.c_str(), url.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return Ms(Clock::now() - t0);
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults to 7 runs; a non-numeric or zero count becomes 1.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::string page = std::string("file://") + VTRX_SOURCE_DIR + "/bench/pages/report.html";
  char tmpl[] = "/tmp/vtrx_bench_XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  std::vector<double> init, load, print, shutdown, total, base;
  for (int i = 0; i < runs; ++i) {
    // Alternate, so that both see the same machine.
    std::filesystem::remove_all(dir + "/profile");
    std::filesystem::remove_all(dir + "/baseline-profile");
    LayerRun r = RunLayer(page, dir);
    init.push_back(r.init);
    load.push_back(r.load);
    print.push_back(r.print);
    shutdown.push_back(r.shutdown);
    total.push_back(r.total);
    base.push_back(RunBaseline(page, dir));
  }
  std::printf("page: %s, %d runs, medians in ms\n", page.c_str(), runs);
  std::printf("  layer: CefInitialize %.0f + create and load %.0f + print and write %.0f + CefShutdown %.0f = %.0f\n",
              Median(init), Median(load), Median(print), Median(shutdown), Median(total));
  std::printf("  chromium-headless-shell --print-to-pdf (whole process): %.0f\n", Median(base));
  // This is a ratio of the two medians, not a median of per-run ratios.
  std::printf("  ratio layer / chromium one-shot: %.2f\n", Median(total) / Median(base));
  std::filesystem::remove_all(dir);
  return 0;
}
