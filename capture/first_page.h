// The first-page offset shared by the two content-end preparations.
#pragma once

#include <string>

class PdfClient;

// Sets client.firstPageOffset: the printable height beyond firstPageAvailableHeight
// (0 when that is not set or not smaller). Returns the "@page :first" rule that
// moves the first page's top margin down by it, or "" when the offset is 0.
std::string ApplyFirstPageOffset(PdfClient& client);
