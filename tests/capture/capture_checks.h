// Looking into the outputs of capture conversions: link annotations of the
// PDF, pixels of a PNG or of a rendered PDF page, the output JSON, log lines.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace vtrx_capture {

inline const std::string kHelpers = std::string(VTRX_SOURCE_DIR) + "/tests/capture/";

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The output JSON, or null when it is missing or unreadable.
inline nlohmann::json ReadJson(const std::string& path) {
  if (!vtrx_test::FileExists(path)) return nullptr;
  return nlohmann::json::parse(vtrx_test::ReadFile(path), nullptr, false);
}

struct PdfLink {
  int page = 0;
  std::string uri;   // empty for an internal link
  std::string dest;  // named destination of an internal link
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // points, y from the page bottom
};

inline std::vector<PdfLink> PdfLinks(const std::string& pdf) {
  std::vector<PdfLink> links;
  const auto r = vtrx_test::RunCommand({"python3", kHelpers + "pdf_links.py", pdf});
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    const auto j = nlohmann::json::parse(line);
    PdfLink l;
    l.page = j["page"];
    if (j["uri"].is_string()) l.uri = j["uri"];
    if (j["dest"].is_string()) l.dest = j["dest"];
    if (j["rect"].size() == 4) {
      l.x0 = j["rect"][0];
      l.y0 = j["rect"][1];
      l.x1 = j["rect"][2];
      l.y1 = j["rect"][3];
    }
    links.push_back(l);
  }
  return links;
}

// The links whose URI begins with prefix.
inline std::vector<PdfLink> LinksTo(const std::vector<PdfLink>& links, const std::string& prefix) {
  std::vector<PdfLink> out;
  for (const auto& l : links)
    if (l.uri.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

struct Rgb {
  int r = -1, g = -1, b = -1;  // -1: outside the image
  bool Near(int R, int G, int B, int tol = 12) const {
    return std::abs(r - R) <= tol && std::abs(g - G) <= tol && std::abs(b - B) <= tol;
  }
};

struct Png {
  bool ok = false;
  int width = 0, height = 0;
  std::vector<Rgb> pixels;  // one per asked point
};

// Size of a PNG and the colours at the asked points (x, y in pixels).
inline Png ReadPng(const std::string& path, const std::vector<std::pair<int, int>>& points = {}) {
  std::vector<std::string> argv = {"python3", kHelpers + "png_pixels.py", path};
  for (const auto& p : points) argv.push_back(std::to_string(p.first) + "," + std::to_string(p.second));
  const auto r = vtrx_test::RunCommand(argv);
  Png png;
  std::istringstream in(r.out);
  if (r.exit_code != 0 || !(in >> png.width >> png.height)) return png;
  png.ok = true;
  for (size_t i = 0; i < points.size(); ++i) {
    std::string x, y, first;
    in >> x >> y >> first;
    Rgb c;
    if (first != "none") {
      c.r = std::stoi(first);
      in >> c.g >> c.b;
    }
    png.pixels.push_back(c);
  }
  return png;
}

// Renders one page of a PDF at 72 dpi (one pixel per point) and reads the points.
inline Png RenderPdfPage(const std::string& pdf, int page, const std::vector<std::pair<int, int>>& points) {
  const std::string stem = pdf + ".page" + std::to_string(page);
  vtrx_test::RunCommand({"pdftoppm", "-r", "72", "-png", "-singlefile", "-f", std::to_string(page), "-l",
                         std::to_string(page), pdf, stem});
  return ReadPng(stem + ".png", points);
}

// The top of the first word on each page (points from the page top), from pdftotext -bbox; -1 for a page without words.
inline std::vector<double> FirstWordTops(const std::string& pdf) {
  const auto r = vtrx_test::RunCommand({"pdftotext", "-bbox", pdf, "-"});
  std::vector<double> tops;
  size_t at = 0;
  while ((at = r.out.find("<page ", at)) != std::string::npos) {
    const size_t end = r.out.find("</page>", at);
    const size_t word = r.out.find("<word ", at);
    double top = -1;
    if (word != std::string::npos && word < end) {
      const size_t y = r.out.find("yMin=\"", word);
      top = std::stod(r.out.substr(y + 6));
    }
    tops.push_back(top);
    at = end;
  }
  return tops;
}

// The text after the last occurrence of marker in the log, up to the end of its line.
inline std::string LineAfter(const std::string& log, const std::string& marker) {
  const size_t at = log.rfind(marker);
  if (at == std::string::npos) return "";
  const size_t start = at + marker.size();
  return log.substr(start, log.find('\n', start) - start);
}

}  // namespace vtrx_capture
