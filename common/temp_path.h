// Random identifiers and fresh temporary folders.
#pragma once

#include <string>
#include <vector>

// The temporary folder: TMPDIR, else "/tmp", without a trailing slash.
std::string TempBase();

// A random version-4 UUID in upper-case hexadecimal (8-4-4-4-12).
std::string MakeUuid();

// Creates TMPDIR (else "/tmp") + "/" + prefix + MakeUuid(), readable by its
// owner only, with any missing parents, and returns the path. A directory that
// could not be created is not reported; the path is returned anyway.
std::string MakeUniqueTempPath(const std::string& prefix);

// Marks a run's fresh temporary folder as held for as long as this process lives: a lock
// file inside it, locked, then given the process id. The lock goes with the process, on a
// SIGKILL too. Returns the lock's descriptor (close-on-exec, to be left open), or -1 when
// it could not be made: the folder is then never taken for a leftover.
int HoldRunFolder(const std::string& path);

// Removes the folders in TMPDIR (else "/tmp") named one of the prefixes + a UUID that a
// run held and no longer holds: the leftovers of a process that was killed. Folders of
// live runs, of other users, without a held lock file (a run that is being set up, an
// older program) and symbolic links are left alone; nothing is followed out of TMPDIR.
void RemoveLeftoverRunFolders(const std::vector<std::string>& prefixes);
