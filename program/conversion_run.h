// One conversion per run of Vantorix.Cef.
#pragma once

#include <string>
#include <vector>

#include "common/pdf_app.h"

// Runs the conversion described by the arguments (program path first) and
// returns the exit code: the reader's code, 1 for a failure, 0 for success.
int RunConversion(const std::vector<std::wstring>& args, CefRefPtr<PdfApp> app);

// Removes a directory tree, retrying after delayMs up to attempts times; reports nothing.
void RemoveDirectoryWithRetries(const std::string& path, int attempts, int delayMs);
