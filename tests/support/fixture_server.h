// The tests' own HTTP server on 127.0.0.1 (tests/support/fixture_server.py).
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace vtrx_test {

class FixtureServer {
 public:
  // Starts the server; the port is known when the constructor returns.
  FixtureServer();
  // With the script's options: "--tls-cert=", "--tls-key=" (HTTPS), "--proxy-auth=user:pass",
  // "--tunnel-to=<port>" (CONNECT relayed to that local port).
  explicit FixtureServer(const std::vector<std::string>& options);
  ~FixtureServer();
  FixtureServer(const FixtureServer&) = delete;
  FixtureServer& operator=(const FixtureServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" + path ("https://" in HTTPS mode)
  std::string Url(const std::string& path) const;
  // The requests recorded so far, one JSON object per line (plain HTTP mode only).
  std::string RequestLog() const;
  void ClearLog() const;
  // Lets the /held pages of that key answer, those waiting and those still to come.
  void Release(const std::string& key) const;

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
  bool tls_ = false;
};

// Percent-encodes all but the unreserved characters: a value for a URL's query.
std::string QueryEncode(const std::string& text);

// The path of the fixture's /html route that serves a page with this body.
std::string HtmlPage(const std::string& body);

// GET over loopback; the body, or "" on failure.
std::string HttpGet(const std::string& host, int port, const std::string& path);

}  // namespace vtrx_test
