// What every process of Vantorix.Cef does first, and the executable's location.
#pragma once

#include <string>

// The target of /proc/self/exe; "" when it cannot be read.
std::string GetExecutablePath();
// The executable path up to its last '/' or '\' (the whole path without one).
std::string ExecutableDirectory();
// Sets DBUS_SESSION_BUS_ADDRESS, FC_FONTATIONS and VK_ICD_FILENAMES unless already set.
void SetProcessEnvironment();
