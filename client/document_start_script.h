#pragma once

#include <string>

class PdfClient;

// The script every document of a conversion starts with: the lazy-load counters,
// the manual-start API, then the user's startup script.
std::string BuildDocumentStartScript(const PdfClient& client);
