// The ink pass on a 200-page PDF printed by Chromium, beside reading the same
// file into memory (the least any reader does) in the same run.
//
//   ink_pass_bench [PDF] [REPEATS]
//
// Without PDF, Chromium (VANTORIX_CHROMIUM or the headless shell) prints one
// from generated HTML into a temporary folder first.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "pdfink/document.h"
#include "pdfink/ink_pass.h"
#include "pdfink/interpreter.h"

namespace {

// 200 Letter pages of headings, prose, tables and boxes; the last page half full.
std::string Html() {
  // Each section is 1056 px tall, which is 11 in or 792 pt, so with the page margin at 0 it fills
  // exactly one Letter page. overflow:hidden keeps longer content from spilling onto the next
  // page.
  std::string h =
      "<!doctype html><html><head><meta charset='utf-8'><style>@page{size:612pt 792pt;margin:0}"
      "body{margin:0;font:11pt/1.4 'Liberation Serif',serif}section{height:1056px;padding:40px;box-sizing:border-box;"
      "overflow:hidden}table{border-collapse:collapse}td{border:1px solid #888;padding:2px 6px}"
      ".box{display:inline-block;width:90px;height:30px;margin:4px}</style></head><body>";
  const std::string prose =
      "Ink measurement finds where the painted content of the last pages ends, reading the printed document "
      "with the engine's own reader. Paths become boxes, text becomes estimated glyph boxes, and images their "
      "unit squares. ";
  // Only the last of the 200 sections has an auto height and two paragraphs instead of five, so
  // ink ends partway down the final page.
  for (int p = 0; p < 200; ++p) {
    h += p == 199 ? "<section style='height:auto'>" : "<section>";
    h += "<h2>Section " + std::to_string(p + 1) + "</h2>";
    for (int i = 0; i < (p == 199 ? 2 : 5); ++i) h += "<p>" + prose + prose + prose + "</p>";
    h += "<table>";
    for (int r = 0; r < 6; ++r) {
      h += "<tr>";
      for (int c = 0; c < 5; ++c) h += "<td>r" + std::to_string(r) + " c" + std::to_string(c) + "</td>";
      h += "</tr>";
    }
    h += "</table>";
    for (int b = 0; b < 5; ++b)
      h += "<span class='box' style='background:hsl(" + std::to_string((p * 37 + b * 61) % 360) + ",60%,60%)'></span>";
    h += "</section>";
  }
  return h + "</body></html>";
}

std::string PrintPdf(const std::string& dir) {
  const std::string html = dir + "/bench.html", pdf = dir + "/bench.pdf";
  std::ofstream(html) << Html();
  const char* custom = std::getenv("VANTORIX_CHROMIUM");
  // VANTORIX_CHROMIUM is used only when it is set and non-empty; otherwise the fixed
  // headless-shell path is used.
  const std::string chromium = custom && *custom ? custom : "/usr/lib/chromium/chromium-headless-shell";
  // Chromium's output is discarded, so success is judged only by the exit status. The caller gets
  // an empty string on failure.
  const std::string cmd = "'" + chromium +
                          "' --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking "
                          "--disable-component-update --user-data-dir='" + dir + "/profile' --no-pdf-header-footer "
                          "--print-to-pdf='" + pdf + "' 'file://" + html + "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0 ? pdf : "";
}

// Takes the vector by value so nth_element can reorder a copy. It needs a non-empty vector. For an
// even count it returns the upper middle value: with 4 samples it returns the one ranked at index
// 2.
double Median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

// Median of repeats runs, in milliseconds.
template <typename F>
double MedianMs(int repeats, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < repeats; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  return Median(t);
}

}  // namespace

int main(int argc, char** argv) {
  std::string pdf = argc > 1 ? argv[1] : "";
  // A missing or non-numeric count gives 20 and 0 respectively, and 0 is raised to 1, so every
  // MedianMs call has at least one sample.
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  std::string tmp;
  if (pdf.empty()) {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array rather than a
    // string literal.
    char tmpl[] = "/tmp/vtrx_ink_bench_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    tmp = tmpl;
    pdf = PrintPdf(tmp);
    if (pdf.empty()) {
      std::printf("Chromium did not print the benchmark document\n");
      return 1;
    }
  }

  pdfink::InkResult result;
  // This untimed run checks that the pass succeeds. It also supplies the page count, the last
  // inked page and the ink end, which are printed below and used for the per-page figure.
  if (!pdfink::RunInkPass(pdf, pdfink::InkOptions(), result)) {
    std::printf("ink pass failed: %s\n", result.error.c_str());
    return 1;
  }
  // Opening at the end (ios::ate) makes tellg report the file size in bytes.
  std::ifstream f(pdf, std::ios::binary | std::ios::ate);
  const double mb = static_cast<double>(f.tellg()) / 1e6;
  std::printf("document: %d pages, %.2f MB; last page with ink %d, ink ends %.2f pt down\n", result.pages, mb,
              result.lastPage, result.inkEnd);

  // Baseline: the file read into memory, nothing parsed.
  const double readMs = MedianMs(repeats, [&] {
    std::ifstream in(pdf, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.empty()) std::abort();
  });
  // Each timed pass reports its open, page-tree and measure times. Their medians are taken
  // separately, so they need not add up to the pass's median.
  std::vector<double> open, tree, measure;
  const double passMs = MedianMs(repeats, [&] {
    pdfink::InkResult r;
    pdfink::RunInkPass(pdf, pdfink::InkOptions(), r);
    open.push_back(r.openMs);
    tree.push_back(r.pageTreeMs);
    measure.push_back(r.measureMs);
  });
  const double openMs = Median(open), treeMs = Median(tree), measureMs = Median(measure);
  // Every page interpreted, as when up to 64 trailing pages must be examined.
  const double allMs = MedianMs(std::max(1, repeats / 4), [&] {
    pdfink::Document doc;
    if (!doc.Open(pdf, nullptr)) std::abort();
    pdfink::InkOptions options;
    for (const pdfink::ObjPtr& page : doc.Pages()) {
      std::vector<std::uint8_t> content;
      pdfink::StreamData(doc, pdfink::Resolve(doc, pdfink::DictGet(*page, "Contents")), content);
      pdfink::InkState st(doc, options);
      st.decodeBudget = 1 << 30;
      pdfink::GraphicsState gs;
      pdfink::RunContentStream(st, content, pdfink::GetInherited(doc, page, "Resources"), gs, 0);
    }
  });

  std::printf("%-44s %10s\n", "median of runs", "ms");
  std::printf("%-44s %10.3f\n", "baseline: read the file into memory", readMs);
  std::printf("%-44s %10.3f   (open %.3f, page tree %.3f, measure %.3f)\n", "RunInkPass (stops at the last inked page)",
              passMs, openMs, treeMs, measureMs);
  // The per-page figure divides by the page count from the first, untimed pass.
  std::printf("%-44s %10.3f   (%.3f per page)\n", "open and interpret all pages", allMs, allMs / result.pages);
  // The folder is removed only when this run created it; a PDF given on the command line is left
  // alone.
  if (!tmp.empty()) std::system(("rm -rf '" + tmp + "'").c_str());
  return 0;
}
