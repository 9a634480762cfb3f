#pragma once

#include <string>

// The path made absolute against the current directory, without resolving links,
// "." or ".."; the path unchanged when the current directory is unknown.
std::string AbsolutePath(const std::string& path);
// Both non-empty and equal once absolute, with '\' read as '/'.
bool SamePath(const std::string& a, const std::string& b);
// Where the output JSON goes before the guard of the configuration: outputJsonFile when
// set, else the output path with ".json" in place of its file name's extension.
std::string OutputJsonPath(const std::string& outputJsonFile, const std::string& outputPath);
// Both name a file that exists, and it is the same file (links and ".." included).
bool SameExistingFile(const std::string& a, const std::string& b);
