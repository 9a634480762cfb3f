/*
 * Starts the Python fixture server as a child process and talks to it over HTTP on the loopback
 * address. The constructor spawns python3 with the given options and blocks until the child's
 * first output line names its port. Url builds addresses on that port, and the log, clear and
 * release helpers call the server's special paths through HttpGet. The destructor closes the
 * child's input, sends SIGTERM and reaps it.
 */
#include "tests/support/fixture_server.h"

#include <arpa/inet.h>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vtrx_test {

FixtureServer::FixtureServer() : FixtureServer(std::vector<std::string>{}) {}

FixtureServer::FixtureServer(const std::vector<std::string>& options) {
  for (const std::string& o : options)
    if (o.rfind("--tls-cert=", 0) == 0) tls_ = true;
  int in_pipe[2], out_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  // The child must not keep the parent's pipe ends, else its standard input would never see
  // end-of-file when the parent closes stdin_fd_.
  posix_spawn_file_actions_addclose(&fa, in_pipe[1]);
  posix_spawn_file_actions_addclose(&fa, out_pipe[0]);
  std::string script = std::string(VTRX_SOURCE_DIR) + "/tests/support/fixture_server.py";
  std::vector<const char*> argv = {"python3", script.c_str()};
  for (const std::string& o : options) argv.push_back(o.c_str());
  argv.push_back(nullptr);
  int rc = posix_spawnp(&pid_, "python3", &fa, nullptr, const_cast<char**>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(in_pipe[0]);
  // Closing the parent's copy of the write end lets fgets below see end-of-file if the child exits
  // before printing, instead of blocking.
  close(out_pipe[1]);
  if (rc != 0) throw std::runtime_error("cannot start python3");
  stdin_fd_ = in_pipe[1];
  FILE* out = fdopen(out_pipe[0], "r");
  char line[128] = {0};
  // The first line must read like PORT 8123, which sets port_ to 8123; anything else, or no line,
  // throws.
  if (!out || !fgets(line, sizeof line, out) || sscanf(line, "PORT %d", &port_) != 1)
    throw std::runtime_error("fixture server did not start");
  fclose(out);
}

FixtureServer::~FixtureServer() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::string FixtureServer::Url(const std::string& path) const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

std::string FixtureServer::RequestLog() const { return HttpGet("127.0.0.1", port_, "/__log"); }

void FixtureServer::ClearLog() const { HttpGet("127.0.0.1", port_, "/__clear"); }

void FixtureServer::Release(const std::string& key) const { HttpGet("127.0.0.1", port_, "/__release?key=" + key); }

std::string HttpGet(const std::string& host, int port, const std::string& path) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "";
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
  std::string resp;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::string req = "GET " + path + " HTTP/1.0\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    // HTTP/1.0 with Connection: close makes the server end the connection, so reading until read
    // returns 0 collects the whole response.
    if (write(fd, req.data(), req.size()) == static_cast<ssize_t>(req.size())) {
      char buf[8192];
      ssize_t n;
      while ((n = read(fd, buf, sizeof buf)) > 0) resp.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  size_t body = resp.find("\r\n\r\n");
  // A failed connect or write, or a response without a header end, yields an empty string, as does
  // an empty body.
  return body == std::string::npos ? "" : resp.substr(body + 4);
}

std::string QueryEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // Unreserved characters pass through; every other byte becomes two uppercase hex digits, so a
    // space (0x20) becomes %20 and < becomes %3C.
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
      out += static_cast<char>(c);
    else
      out += {'%', kHex[c >> 4], kHex[c & 15]};
  }
  return out;
}

std::string HtmlPage(const std::string& body) { return "/html?body=" + QueryEncode("<!DOCTYPE html>" + body); }

}  // namespace vtrx_test
