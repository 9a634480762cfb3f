// One message that the page wrote to its JavaScript console.
#pragma once

#include <cstddef>
#include <string>

struct ConsoleMessage {
  std::string level;    // "debug", "warn", "error", "fatal" or "log"
  std::string message;  // UTF-8
  std::string source;   // URL of the script that wrote it
  int line = 0;
};

// What a conversion keeps of its page's console: the messages, in order, while they fit
// within both bounds; the others are counted ("consoleDropped" in the output JSON). A
// page can log without end, and all of it would otherwise stay in the memory of the
// program or of the host application until the output JSON is written.
constexpr size_t kMaxConsoleMessages = 10000;
constexpr size_t kMaxConsoleBytes = 4u << 20;  // message and source text, as received
