// The argument and configuration reader: one conversion request, given as
// command-line style arguments, becomes a validated PdfClient and a
// ParsedArguments record. Used by the engine program with its own command
// line and by the host with the list it builds per request.
#pragma once

#include <string>
#include <vector>

#include "client/pdf_client.h"
#include "include/cef_base.h"

struct ParsedArguments {
  CefRefPtr<PdfClient> client;
  std::string url;  // after normalisation and the HTML-string rule
  std::string htmlString;
  std::string baseUrl;
  std::string outputPath;  // UTF-8
  std::string outputFormat;
  bool printBackground = true;
  bool directNavigation = true;  // after VANTORIX_DIRECT_NAVIGATION
  bool encrypted = false;        // a data directory was given
  std::string dataDir;           // UTF-8; empty when none
  std::string proxyServer;
  bool allowInsecureContent = false;
  bool webGlEnabled = true;
};

// args[0] is the program name and is not examined; the int is not read.
// 0: out is filled and out->client holds the only reference to a new client.
// 1: the reason was logged ("[main] ..."), and is in *why without its tag when why is
// given (the host hands it to a caller that may have no log); out is untouched and no
// client exists.
// Kept either way: g_verbose as set by "--verbose" / the "verbose" key, and the
// current log context's file as set by "--lf=".
int ParseArguments(const std::vector<std::wstring>& args, int unused, ParsedArguments* out,
                   std::string* why = nullptr);
