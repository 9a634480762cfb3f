// One message that the page wrote to its JavaScript console.
#pragma once

#include <string>

struct ConsoleMessage {
  std::string level;    // "debug", "warn", "error", "fatal" or "log"
  std::string message;  // UTF-8
  std::string source;   // URL of the script that wrote it
  int line = 0;
};
