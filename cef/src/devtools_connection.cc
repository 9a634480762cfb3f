#include "cef/src/devtools_connection.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cef/src/json_convert.h"

namespace cefimpl {

std::string CommandResult::ErrorText() const {
  if (ok) return "";
  if (value.is_object() && value.contains("message") && value["message"].is_string())
    return value["message"].get<std::string>();
  return DumpJson(value);
}

void DevToolsConnection::Start(int fd, EventHandler on_event, ClosedHandler on_closed) {
  fd_ = fd;
  on_event_ = std::move(on_event);
  on_closed_ = std::move(on_closed);
  stopping_ = false;
  closed_ = false;
  reader_ = std::thread([this] { ReadLoop(); });
}

void DevToolsConnection::Stop() {
  stopping_ = true;
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
  if (reader_.joinable()) {
    if (reader_.get_id() == std::this_thread::get_id())
      reader_.detach();
    else
      reader_.join();
  }
  closed_ = true;
  FailAllPending("DevTools connection closed");
  fd_ = -1;
}

bool DevToolsConnection::WriteAll(const std::string& message) {
  std::lock_guard<std::mutex> lock(write_mu_);
  size_t off = 0;
  while (off < message.size()) {
    if (closed_) return false;
    // A stuck reader on the other side must not hang us: wait in bounded slices.
    pollfd p{fd_, POLLOUT, 0};
    int pr = poll(&p, 1, 30000);
    if (pr == 0) return false;
    if (pr < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    ssize_t n = send(fd_, message.data() + off, message.size() - off, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    off += static_cast<size_t>(n);
  }
  return true;
}

int DevToolsConnection::Send(const std::string& method, nlohmann::json params, const std::string& session_id,
                             ResultCallback callback) {
  int id = next_id_.fetch_add(1);
  nlohmann::json msg = {{"id", id}, {"method", method}};
  if (!params.is_null()) msg["params"] = std::move(params);
  if (!session_id.empty()) msg["sessionId"] = session_id;
  std::string text = DumpJson(msg);
  text.push_back('\0');

  auto fail = [&](const std::string& why) {
    if (callback) callback(CommandResult{false, {{"code", -32000}, {"message", why}}});
  };
  if (text.size() > kMaxMessageBytes) {
    fail("DevTools message too large");
    return id;
  }
  if (closed_) {
    fail("DevTools connection closed");
    return id;
  }
  {
    std::lock_guard<std::mutex> lock(pending_mu_);
    pending_[id] = std::move(callback);
  }
  if (!WriteAll(text)) {
    ResultCallback cb;
    {
      std::lock_guard<std::mutex> lock(pending_mu_);
      auto it = pending_.find(id);
      if (it != pending_.end()) {
        cb = std::move(it->second);
        pending_.erase(it);
      }
    }
    if (cb) cb(CommandResult{false, {{"code", -32000}, {"message", "cannot write to Chromium"}}});
  }
  return id;
}

void DevToolsConnection::ReadLoop() {
  std::string buf;
  char chunk[1 << 16];
  while (!stopping_) {
    pollfd p{fd_, POLLIN, 0};
    int pr = poll(&p, 1, 500);
    if (pr == 0) continue;
    if (pr < 0) {
      if (errno == EINTR) continue;
      break;
    }
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    buf.append(chunk, static_cast<size_t>(n));
    size_t start = 0;
    for (;;) {
      size_t end = buf.find('\0', start);
      if (end == std::string::npos) break;
      Dispatch(buf.data() + start, end - start);
      start = end + 1;
    }
    buf.erase(0, start);
  }
  closed_ = true;
  // The owner hears of the end before the commands fail, so that what ends with
  // Chromium is told why first.
  if (!stopping_ && on_closed_) on_closed_();
  FailAllPending("Chromium exited");
}

void DevToolsConnection::Dispatch(const char* data, size_t size) {
  // Chromium writes the unpaired surrogates of page strings as escapes that a
  // strict reader refuses: they read as U+FFFD, so no reply or event is lost.
  bool too_deep = false;
  nlohmann::json msg = ReadJson(data, size, kMaxMessageDepth, true, &too_deep);
  // A message that is not a JSON object is dropped; nothing waits for it by itself.
  if (msg.is_discarded() || !msg.is_object()) return;
  auto id_it = msg.find("id");
  if (id_it != msg.end() && id_it->is_number_integer()) {
    ResultCallback cb;
    {
      std::lock_guard<std::mutex> lock(pending_mu_);
      auto it = pending_.find(id_it->get<int>());
      if (it == pending_.end()) return;  // a reply to an id we never sent, or sent twice
      cb = std::move(it->second);
      pending_.erase(it);
    }
    CommandResult r;
    if (too_deep) {
      r.ok = false;
      r.value = {{"code", -32000},
                 {"message", "DevTools reply nested deeper than " + std::to_string(kMaxMessageDepth) + " levels"}};
    } else if (msg.contains("error")) {
      r.ok = false;
      r.value = std::move(msg["error"]);
    } else {
      r.ok = true;
      r.value = msg.contains("result") ? std::move(msg["result"]) : nlohmann::json::object();
    }
    if (cb) cb(r);
    return;
  }
  auto m = msg.find("method");
  // An event with a part cut away is not acted on.
  if (m == msg.end() || !m->is_string() || !on_event_ || too_deep) return;
  std::string session = msg.contains("sessionId") && msg["sessionId"].is_string() ? msg["sessionId"].get<std::string>()
                                                                                   : std::string();
  static const nlohmann::json kEmpty = nlohmann::json::object();
  on_event_(m->get<std::string>(), msg.contains("params") ? msg["params"] : kEmpty, session);
}

void DevToolsConnection::FailAllPending(const std::string& why) {
  std::map<int, ResultCallback> pending;
  {
    std::lock_guard<std::mutex> lock(pending_mu_);
    pending.swap(pending_);
  }
  for (auto& [id, cb] : pending)
    if (cb) cb(CommandResult{false, {{"code", -32000}, {"message", why}}});
}

}  // namespace cefimpl
