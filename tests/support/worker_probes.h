// An HTML string whose workers of every kind read a local file and call the loopback
// server (tests/fixtures/requests/worker_probes.js, inlined: with local files and
// loopback refused the page may load nothing else), and start a worker whose own
// script is a local file. window.status becomes "probed" when they have answered.
#pragma once

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace vtrx_test {

inline std::string FixtureFileUrl(const std::string& path) {
  return "file://" + std::string(VTRX_SOURCE_DIR) + "/tests/fixtures/" + path;
}

// loopbackUrl gets the worker's kind as its query. awaitScript: the page waits for the
// file-script worker too (only where it may run).
inline std::string WorkerProbes(const std::string& fileUrl, const std::string& loopbackUrl, bool awaitScript) {
  return "<p>string page</p><script data-file='" + fileUrl + "' data-loopback='" + loopbackUrl + "' data-script='" +
         FixtureFileUrl("requests/file_worker.js") + "'" + (awaitScript ? " data-await-script='1'" : "") + ">" +
         ReadFile(std::string(VTRX_SOURCE_DIR) + "/tests/fixtures/requests/worker_probes.js") + "</script>";
}

// The lines the probes show, each reading of each kind ending in outcome ("read" or "refused").
inline std::vector<std::string> ProbeLines(const std::string& outcome) {
  std::vector<std::string> lines;
  for (const char* kind : {"dedicated", "nested", "shared"})
    for (const char* how : {"fetch", "xhr"}) lines.push_back(std::string(kind) + " " + how + ": " + outcome);
  return lines;
}

// The loopback calls of the probes, one per kind (the query of loopbackUrl).
inline std::vector<std::string> ProbeKinds() { return {"dedicated", "nested", "shared"}; }

}  // namespace vtrx_test
