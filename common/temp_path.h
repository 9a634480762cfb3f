// Random identifiers and fresh temporary folders.
#pragma once

#include <string>

// A random version-4 UUID in upper-case hexadecimal (8-4-4-4-12).
std::string MakeUuid();

// Creates TMPDIR (else "/tmp") + "/" + prefix + MakeUuid(), readable by its
// owner only, with any missing parents, and returns the path. A directory that
// could not be created is not reported; the path is returned anyway.
std::string MakeUniqueTempPath(const std::string& prefix);
