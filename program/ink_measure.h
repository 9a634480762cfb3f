#pragma once

#include <string>

// `Vantorix.Cef --ink-measure=<path>`: measures the PDF and prints one JSON line. Returns the exit code.
int RunInkMeasureMode(const std::string& path);
