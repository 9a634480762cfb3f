// Vantorix.Cef: the banner, the ink measurement of a PDF, or one conversion.
#include <cstdio>
#include <string>
#include <vector>

#include "common/logging.h"
#include "common/pdf_app.h"
#include "common/text.h"
#include "include/cef_app.h"
#include "program/conversion_run.h"
#include "program/ink_measure.h"
#include "program/startup.h"

namespace {

void LogUnexpected(const char* what) {
  try {
    LogError(std::string("[main] Unexpected error: ") + what);
  } catch (...) {
    std::fputs("ERROR: [main] Unexpected error.\n", stdout);  // no memory left for the line
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  SetProcessEnvironment();
  CefRefPtr<PdfApp> app = new PdfApp();
  const int subprocess = CefExecuteProcess(CefMainArgs(argc, argv), app.get(), nullptr);
  if (subprocess >= 0) return subprocess;

  g_log_context.startNs = MonotonicNs();
  if (argc <= 1) {
    std::printf("Vantorix.Cef v26.5.0\n");
    std::fflush(stdout);
    return 0;
  }
  // Whatever goes wrong (memory running out included) ends the run with a line and code 1.
  try {
    const std::string inkPrefix = "--ink-measure=";
    if (argc == 2 && std::string(argv[1]).compare(0, inkPrefix.size(), inkPrefix) == 0)
      return RunInkMeasureMode(std::string(argv[1]).substr(inkPrefix.size()));

    std::vector<std::wstring> args;
    for (int i = 0; i < argc; ++i) args.push_back(Utf8ToWide(argv[i]));
    return RunConversion(args, app);
  } catch (const std::exception& e) {
    LogUnexpected(e.what());
  } catch (...) {
    LogUnexpected("unknown exception");
  }
  return 1;
}
