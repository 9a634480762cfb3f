// PDFs printed by the real Chromium at test time, from small HTML pages on
// Letter paper with zero margins, so that where the last paint lies is known.
#pragma once

#include <cstdlib>
#include <string>

#include "tests/support/process.h"

namespace pdfink_test {

inline std::string ChromiumBinary() {
  const char* custom = std::getenv("VANTORIX_CHROMIUM");
  return custom && *custom ? custom : "/usr/lib/chromium/chromium-headless-shell";
}

// The body HTML on a Letter page (612 x 792 pt) without margins; returns the
// PDF's path in dir, or "" when Chromium did not write it.
inline std::string PrintHtml(const vtrx_test::TempDir& dir, const std::string& name, const std::string& body,
                             const std::string& css = "") {
  const std::string html = dir.File(name + ".html");
  vtrx_test::WriteFile(html,
                       "<!doctype html><html><head><meta charset='utf-8'><style>@page{size:612pt 792pt;margin:0}"
                       "html,body{margin:0;padding:0}" +
                           css + "</style></head><body>" + body + "</body></html>");
  const std::string pdf = dir.File(name + ".pdf");
  const std::string profile = dir.File(name + ".profile");
  const auto r = vtrx_test::RunCommand({ChromiumBinary(), "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                        "--disable-background-networking", "--disable-component-update",
                                        "--user-data-dir=" + profile, "--no-pdf-header-footer",
                                        "--print-to-pdf=" + pdf, "file://" + html},
                                       {}, 180000);
  return r.exit_code == 0 && vtrx_test::FileExists(pdf) ? pdf : "";
}

}  // namespace pdfink_test
