// Whether a page's trimmed sheet keeps its window's layout: the same page converted at a set
// viewportHeight (the window itself, where nothing is measured) is the truth. A PDF's window
// is 1448 px tall (A4's shape at 1024 px wide), a PNG's 800 px.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/capture/capture_checks.h"
#include "tests/support/pdf_tools.h"
#include "tests/support/process.h"

namespace vtrx_capture {

inline constexpr int kPdfWindow = 1448;
inline constexpr int kPngWindow = 800;

// A box of a PNG, in px; a negative y counts from the picture's bottom (a bar fixed there).
struct Spot {
  int x = 0, y = 0, w = 1, h = 1;
};

// What the window's layout asks of a trimmed conversion of the page.
struct WindowLayout {
  int content = 0;                 // px: the least view that lays the page out as its window; 0: the window itself
  std::vector<std::string> words;  // PDF: each (words in a row) printed where and as large as in the window, uncovered
  std::vector<Spot> spots;         // PNG: each showing what the window's PNG shows there
};

// A PNG's height as its header tells it, -1 for another file.
inline int PngHeight(const std::string& path) {
  const std::string head = vtrx_test::FileExists(path) ? vtrx_test::ReadFile(path).substr(0, 24) : "";
  if (head.size() < 24 || head.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return -1;
  int height = 0;
  for (int i = 20; i < 24; ++i) height = height * 256 + static_cast<unsigned char>(head[i]);
  return height;
}

// The sheet's height in px: a PDF's first page, or a PNG.
inline double SheetPx(const std::string& format, const std::string& path) {
  if (format == "png") return PngHeight(path);
  return vtrx_test::ReadPdfInfo(path).height_pt / (0.775104 * 0.75) - 1;
}

namespace window_layout {

struct Word {
  std::string text;
  double left = 0, top = 0, right = 0, bottom = 0;  // pt from the page's top left
};

inline std::string Unescaped(std::string text) {
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities)
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += std::string(to).size())
      text.replace(at, std::string(from).size(), to);
  return text;
}

// The words of a PDF's first page in pdftotext's reading order.
inline std::vector<Word> PageWords(const std::string& pdf) {
  const auto r = vtrx_test::RunCommand({"pdftotext", "-bbox", "-f", "1", "-l", "1", pdf, "-"});
  std::vector<Word> words;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    Word w;
    char text[512] = {};
    if (std::sscanf(line.c_str(), " <word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\">%511[^<]", &w.left, &w.top,
                    &w.right, &w.bottom, text) != 5)
      continue;
    w.text = Unescaped(text);
    words.push_back(w);
  }
  return words;
}

// The first run of words that reads as phrase, as one box; false when none does.
inline bool FindPhrase(const std::vector<Word>& words, const std::string& phrase, Word* box) {
  std::vector<std::string> parts;
  std::istringstream in(phrase);
  for (std::string part; in >> part;) parts.push_back(part);
  for (size_t i = 0; !parts.empty() && i + parts.size() <= words.size(); ++i) {
    bool same = true;
    for (size_t k = 0; k < parts.size() && same; ++k) same = words[i + k].text == parts[k];
    if (!same) continue;
    *box = words[i];
    box->text = phrase;
    for (size_t k = 1; k < parts.size(); ++k) {
      box->left = std::min(box->left, words[i + k].left);
      box->top = std::min(box->top, words[i + k].top);
      box->right = std::max(box->right, words[i + k].right);
      box->bottom = std::max(box->bottom, words[i + k].bottom);
    }
    return true;
  }
  return false;
}

// How unlike the colours of the two PNGs' boxes are, 0 to 1 (png_compare.py); -1 where a box
// is not wholly in both.
inline std::vector<double> Distances(const std::string& png, const std::string& other, const std::vector<Spot>& boxes) {
  std::vector<std::string> argv = {"python3", kHelpers + "png_compare.py", png, other};
  for (const Spot& b : boxes)
    argv.push_back(std::to_string(b.x) + "," + std::to_string(b.y) + "," + std::to_string(b.w) + "," +
                   std::to_string(b.h));
  const auto r = vtrx_test::RunCommand(argv);
  std::istringstream in(r.out);
  std::string line;
  std::getline(in, line);  // the sizes
  std::vector<double> out;
  while (std::getline(in, line)) {
    const std::string d = line.substr(line.rfind(' ') + 1);
    out.push_back(d == "none" ? -1 : std::stod(d));
  }
  out.resize(boxes.empty() ? 1 : boxes.size(), -1);
  return out;
}

// The part of a PDF's first page under a box of w x h pt at left, top, rendered at 144 dpi.
inline std::string Render(const std::string& pdf, double left, double top, double w, double h, const std::string& name) {
  const auto px = [](double pt) { return std::to_string(static_cast<long>(std::lround(pt * 2))); };
  const std::string stem = pdf + "." + name;
  vtrx_test::RunCommand({"pdftoppm", "-r", "144", "-f", "1", "-l", "1", "-x", px(left), "-y", px(top), "-W", px(w),
                         "-H", px(h), "-png", "-singlefile", pdf, stem});
  return stem + ".png";
}

inline std::string Fixed(double value, int decimals = 1) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Text moved less than this keeps its place; a font size off by less than this part keeps its size.
inline constexpr double kPlacePt = 1.5;
inline constexpr double kSizeRatio = 0.05;
// Colours this unlike (0 to 1) the window's show something else there: a box over it.
inline constexpr double kUnlike = 0.25;

}  // namespace window_layout

// How a trimmed conversion departs from the window's conversion of the same page, one line
// a fault: none where it keeps the window's layout. format: "pdf" or "png".
inline std::vector<std::string> WindowLayoutFaults(const std::string& format, const std::string& trimmed,
                                                   const std::string& window, const WindowLayout& layout) {
  using namespace window_layout;
  std::vector<std::string> faults;
  if (format == "png") {
    const int height = PngHeight(trimmed);
    if (height < 0 || PngHeight(window) < 0) return {"a PNG cannot be read"};
    const int want = layout.content ? layout.content : kPngWindow;
    if (std::abs(height - want) > 3)
      faults.push_back("the PNG is " + std::to_string(height) + " px tall; the window's layout needs " +
                       std::to_string(want) + " px");
    const auto unlike = Distances(trimmed, window, layout.spots);
    for (size_t i = 0; i < layout.spots.size(); ++i) {
      const Spot& s = layout.spots[i];
      const std::string where = "spot " + std::to_string(s.x) + "," + std::to_string(s.y) + " (" +
                                std::to_string(s.w) + "x" + std::to_string(s.h) + ")";
      if (unlike[i] < 0)
        faults.push_back(where + (s.y >= 0 && s.y + s.h > height ? " lies below the PNG's end" : " lies off a PNG"));
      else if (unlike[i] > kUnlike)
        faults.push_back(where + " shows otherwise than the window: " + Fixed(unlike[i] * 100, 0) + " % unlike");
    }
    return faults;
  }
  const vtrx_test::PdfInfo info = vtrx_test::ReadPdfInfo(trimmed);
  if (!info.ok || !vtrx_test::ReadPdfInfo(window).ok) return {"a PDF cannot be read"};
  if (info.pages != 1) faults.push_back("the PDF has " + std::to_string(info.pages) + " pages");
  const double want = layout.content ? 0.775104 * (layout.content + 1) * 0.75 : 841.89;
  if (std::abs(info.height_pt - want) > 2.5)
    faults.push_back("the sheet is " + Fixed(info.height_pt) + " pt (" + Fixed(SheetPx("pdf", trimmed), 0) +
                     " px) tall; the window's layout needs " + Fixed(want) + " pt (" +
                     (layout.content ? std::to_string(layout.content) + " px" : "the window") + ")");
  const std::vector<Word> printed = PageWords(trimmed), shown = PageWords(window);
  for (size_t i = 0; i < layout.words.size(); ++i) {
    const std::string& phrase = layout.words[i];
    Word p, w;
    if (!FindPhrase(shown, phrase, &w)) {
      faults.push_back("\"" + phrase + "\" is not in the window's PDF");
      continue;
    }
    if (!FindPhrase(printed, phrase, &p)) {
      faults.push_back("\"" + phrase + "\" is not printed");
      continue;
    }
    if (std::abs(p.left - w.left) > kPlacePt || std::abs(p.top - w.top) > kPlacePt)
      faults.push_back("\"" + phrase + "\" is printed at " + Fixed(p.left) + "," + Fixed(p.top) +
                       " pt, in the window at " + Fixed(w.left) + "," + Fixed(w.top));
    const double height = p.bottom - p.top, windowHeight = w.bottom - w.top;
    if (std::abs(height / windowHeight - 1) > kSizeRatio)
      faults.push_back("\"" + phrase + "\" is " + Fixed(height) + " pt tall, " + Fixed(windowHeight) +
                       " pt in the window");
    // What the window shows of the phrase's box against what lies on the phrase's own box.
    const double width = w.right - w.left;
    const std::string name = "word" + std::to_string(i);
    const double unlike = Distances(Render(trimmed, p.left, p.top, width, windowHeight, name),
                                    Render(window, w.left, w.top, width, windowHeight, name), {})[0];
    if (unlike < 0 || unlike > kUnlike)
      faults.push_back("\"" + phrase + "\" does not look as in the window (a box over it?): " +
                       (unlike < 0 ? std::string("its box runs off the sheet") : Fixed(unlike * 100, 0) + " % unlike"));
  }
  return faults;
}

}  // namespace vtrx_capture
