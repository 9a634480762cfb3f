/*
 * Finds the executable through /proc/self/exe and sets environment defaults from its directory.
 */
#include "program/startup.h"

#include <cstdlib>
#include <unistd.h>

std::string GetExecutablePath() {
  char buf[4096];
  // readlink adds no terminator, so the string takes exactly n bytes; -1 gives "".
  ssize_t n = readlink("/proc/self/exe", buf, 4095);
  if (n <= 0) return "";
  return std::string(buf, static_cast<size_t>(n));
}

std::string ExecutableDirectory() {
  const std::string exe = GetExecutablePath();
  const size_t slash = exe.find_last_of("/\\");
  return slash == std::string::npos ? exe : exe.substr(0, slash);
}

void SetProcessEnvironment() {
  // setenv with overwrite 0 keeps what the caller set.
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
  setenv("FC_FONTATIONS", "1", 0);
  const std::string exe = GetExecutablePath();
  const size_t slash = exe.rfind('/');
  const std::string dir = slash == std::string::npos ? exe : exe.substr(0, slash);
  // For the executable "/opt/v/app" this gives "/opt/v/./vk_swiftshader_icd.json".
  setenv("VK_ICD_FILENAMES", (dir + "/./vk_swiftshader_icd.json").c_str(), 0);
}
