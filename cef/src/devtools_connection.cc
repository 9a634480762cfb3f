#include "cef/src/devtools_connection.h"

#include <cctype>
#include <cerrno>
#include <climits>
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

void DevToolsConnection::Answer(Pending& pending, const CommandResult& result) {
  if (pending.text)
    pending.text(result.ok, DumpJson(result.value));
  else if (pending.parsed)
    pending.parsed(result);
}

int DevToolsConnection::Send(const std::string& method, nlohmann::json params, const std::string& session_id,
                             ResultCallback callback) {
  return SendPending(method, std::move(params), session_id, Pending{std::move(callback), nullptr});
}

int DevToolsConnection::SendForText(const std::string& method, nlohmann::json params, const std::string& session_id,
                                    TextCallback callback) {
  return SendPending(method, std::move(params), session_id, Pending{nullptr, std::move(callback)});
}

int DevToolsConnection::SendPending(const std::string& method, nlohmann::json params, const std::string& session_id,
                                    Pending pending) {
  int id = next_id_.fetch_add(1);
  nlohmann::json msg = {{"id", id}, {"method", method}};
  if (!params.is_null()) msg["params"] = std::move(params);
  if (!session_id.empty()) msg["sessionId"] = session_id;
  std::string text = DumpJson(msg);
  text.push_back('\0');

  auto fail = [&](const std::string& why) {
    Answer(pending, CommandResult{false, {{"code", -32000}, {"message", why}}});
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
    pending_[id] = std::move(pending);
  }
  if (!WriteAll(text)) {
    Pending taken;
    {
      std::lock_guard<std::mutex> lock(pending_mu_);
      auto it = pending_.find(id);
      if (it != pending_.end()) {
        taken = std::move(it->second);
        pending_.erase(it);
      }
    }
    Answer(taken, CommandResult{false, {{"code", -32000}, {"message", "cannot write to Chromium"}}});
  }
  return id;
}

void DevToolsConnection::SetDroppableEvents(std::vector<std::string> methods, size_t max_bytes,
                                            DroppedHandler on_dropped) {
  droppable_ = std::move(methods);
  droppable_max_bytes_ = max_bytes;
  on_dropped_ = std::move(on_dropped);
}

const std::string* DevToolsConnection::DroppableMethod(const std::string& head) const {
  // Chromium writes an event's method first: {"method":"Runtime.consoleAPICalled",...
  static const std::string kStart = "{\"method\":\"";
  if (head.compare(0, kStart.size(), kStart) != 0) return nullptr;
  for (const std::string& m : droppable_)
    if (head.size() > kStart.size() + m.size() && head.compare(kStart.size(), m.size(), m) == 0 &&
        head[kStart.size() + m.size()] == '"')
      return &m;
  return nullptr;
}

namespace {

// The sessionId at the end of a message: ..."sessionId":"<id>"}
std::string SessionAtEnd(const std::string& tail) {
  static const std::string kKey = "\"sessionId\":\"";
  const size_t key = tail.rfind(kKey);
  if (key == std::string::npos) return "";
  const size_t start = key + kKey.size();
  const size_t end = tail.find('"', start);
  return end == std::string::npos ? "" : tail.substr(start, end - start);
}

// What is kept of a skipped message: enough of its end for the sessionId.
constexpr size_t kTailBytes = 256;
// A buffer that held a large message is given back rather than kept for ever.
constexpr size_t kKeptBufferBytes = 1u << 20;

}  // namespace

void DevToolsConnection::ReadLoop() {
  std::string buf;                        // the message being read
  const std::string* skipping = nullptr;  // the method of a message being skipped
  std::string tail;                       // the last bytes of the message being skipped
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
    const char* at = chunk;
    size_t left = static_cast<size_t>(n);
    while (left > 0) {
      const char* nul = static_cast<const char*>(std::memchr(at, '\0', left));
      const size_t part = nul ? static_cast<size_t>(nul - at) : left;
      if (skipping) {
        tail.append(at, part);
        if (tail.size() > kTailBytes) tail.erase(0, tail.size() - kTailBytes);
      } else {
        buf.append(at, part);
        if (droppable_max_bytes_ > 0 && buf.size() > droppable_max_bytes_) skipping = DroppableMethod(buf);
        if (skipping) {
          tail.assign(buf, buf.size() - kTailBytes, kTailBytes);
          std::string().swap(buf);
        }
      }
      if (!nul) break;
      if (skipping) {
        if (on_dropped_) on_dropped_(*skipping, SessionAtEnd(tail));
        skipping = nullptr;
        tail.clear();
      } else {
        Dispatch(buf);
        if (buf.capacity() > kKeptBufferBytes)
          std::string().swap(buf);
        else
          buf.clear();
      }
      at = nul + 1;
      left -= part + 1;
    }
  }
  closed_ = true;
  // The owner hears of the end before the commands fail, so that what ends with
  // Chromium is told why first.
  if (!stopping_ && on_closed_) on_closed_();
  FailAllPending("Chromium exited");
}

namespace {

// The id at the start of a reply: {"id":N, ... Sets *after to what follows the comma.
bool ReplyId(const std::string& m, int* id, size_t* after) {
  static const std::string kStart = "{\"id\":";
  if (m.compare(0, kStart.size(), kStart) != 0) return false;
  size_t i = kStart.size();
  long long n = 0;
  for (; i < m.size() && i < kStart.size() + 10 && m[i] >= '0' && m[i] <= '9'; ++i) n = n * 10 + (m[i] - '0');
  const size_t digits = i - kStart.size();
  if (digits == 0 || (digits > 1 && m[kStart.size()] == '0') || i >= m.size() || m[i] != ',' || n > INT_MAX)
    return false;
  *id = static_cast<int>(n);
  *after = i + 1;
  return true;
}

// Whether a reply ends at `at` as Chromium ends it: at once, or with the page's session.
bool PlainReplyEnd(const std::string& m, size_t at) {
  static const std::string kSession = ",\"sessionId\":\"";
  if (at + 1 == m.size()) return m[at] == '}';
  if (m.compare(at, kSession.size(), kSession) != 0) return false;
  size_t i = at + kSession.size();
  while (i < m.size() && std::isalnum(static_cast<unsigned char>(m[i]))) ++i;
  return i + 2 == m.size() && m[i] == '"' && m[i + 1] == '}';
}

}  // namespace

bool DevToolsConnection::DispatchText(std::string& message) {
  // Chromium writes a success as {"id":N,"result":{...}} or {"id":N,"result":{...},"sessionId":"..."}.
  static const std::string kResult = "\"result\":{";
  int id = 0;
  size_t begin = 0;
  if (!ReplyId(message, &id, &begin) || message.compare(begin, kResult.size(), kResult) != 0) return false;
  begin += kResult.size() - 1;
  {
    std::lock_guard<std::mutex> lock(pending_mu_);
    auto it = pending_.find(id);
    if (it == pending_.end() || !it->second.text) return false;
  }
  // The scan bounds the nesting as reading the whole message would (the result is its
  // second level): a deeper answer is read, and fails its command there.
  const JsonSpan span = ScanJsonValue(message.data() + begin, message.size() - begin, kMaxMessageDepth - 1);
  const size_t end = begin + span.end;
  if (!span.valid || !PlainReplyEnd(message, end)) return false;
  TextCallback cb;
  {
    std::lock_guard<std::mutex> lock(pending_mu_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return true;  // failed meanwhile by Stop: nobody waits for it
    cb = std::move(it->second.text);
    pending_.erase(it);
  }
  std::string text;
  if (span.needs_repair) {
    // What reading the message would have made of it: unpaired surrogates and broken
    // UTF-8 read as U+FFFD, as the embedder's strict reader must take them.
    RepairJsonStrings(message.data() + begin, span.end, &text);
  } else if (message.capacity() > kKeptBufferBytes) {
    // A large answer keeps its buffer: no second allocation of its size.
    text = std::move(message);
    text.resize(end);
    text.erase(0, begin);
  } else {
    text.assign(message, begin, span.end);
  }
  if (cb) cb(true, std::move(text));
  return true;
}

void DevToolsConnection::Dispatch(std::string& message) {
  if (DispatchText(message)) return;
  // Chromium writes the unpaired surrogates of page strings as escapes that a
  // strict reader refuses: they read as U+FFFD, so no reply or event is lost.
  bool too_deep = false;
  nlohmann::json msg = ReadJson(message.data(), message.size(), kMaxMessageDepth, true, &too_deep);
  // A message that is not a JSON object is dropped; nothing waits for it by itself.
  if (msg.is_discarded() || !msg.is_object()) return;
  auto id_it = msg.find("id");
  if (id_it != msg.end() && id_it->is_number_integer()) {
    Pending pending;
    {
      std::lock_guard<std::mutex> lock(pending_mu_);
      auto it = pending_.find(id_it->get<int>());
      if (it == pending_.end()) return;  // a reply to an id we never sent, or sent twice
      pending = std::move(it->second);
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
    Answer(pending, r);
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
  std::map<int, Pending> pending;
  {
    std::lock_guard<std::mutex> lock(pending_mu_);
    pending.swap(pending_);
  }
  for (auto& [id, p] : pending) Answer(p, CommandResult{false, {{"code", -32000}, {"message", why}}});
}

}  // namespace cefimpl
