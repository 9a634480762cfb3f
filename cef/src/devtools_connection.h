// The DevTools protocol over Chromium's pipe: NUL-terminated JSON messages.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace cefimpl {

// The answer of one command: its "result" object, or its "error" object.
struct CommandResult {
  bool ok = false;
  nlohmann::json value;  // result or error object
  std::string ErrorText() const;
};

class DevToolsConnection {
 public:
  using ResultCallback = std::function<void(const CommandResult&)>;
  // ok, and the text of the result or error object.
  using TextCallback = std::function<void(bool, std::string)>;
  // method, params, sessionId ("" for the browser connection)
  using EventHandler = std::function<void(const std::string&, const nlohmann::json&, const std::string&)>;
  using ClosedHandler = std::function<void()>;
  // method, sessionId ("" when the message did not say) of an event dropped unread
  using DroppedHandler = std::function<void(const std::string&, const std::string&)>;

  // Events of these methods that are larger than max_bytes are not read: the reader
  // skips them without holding them and tells on_dropped, on the reader thread. A page
  // decides how large they are (a console message); nothing waits for them. Before Start.
  void SetDroppableEvents(std::vector<std::string> methods, size_t max_bytes, DroppedHandler on_dropped);

  // Starts the reader thread on fd. The handlers run on the reader thread and must not block on it.
  void Start(int fd, EventHandler on_event, ClosedHandler on_closed);
  // Stops reading and joins the reader; pending commands are answered with an error.
  void Stop();

  // Sends a command; the callback runs on the reader thread with its answer, or
  // with an error when the connection is lost or the message cannot be sent.
  // Returns the wire id.
  int Send(const std::string& method, nlohmann::json params, const std::string& session_id, ResultCallback callback);
  // The same for a caller that wants the answer as text: a plain success (the result
  // right after the id, then at most the sessionId) is cut out of the message on the
  // reader thread, unread, so that a large answer holds that thread little longer than
  // taking it off the pipe does. Any other answer is read as Send's are, then written
  // back; both read the same.
  int SendForText(const std::string& method, nlohmann::json params, const std::string& session_id,
                  TextCallback callback);

  bool closed() const { return closed_.load(); }

  // Client → browser messages past this size make Chromium stop reading for ever.
  static constexpr size_t kMaxMessageBytes = 96u << 20;
  // Chromium's own messages stop near 300 levels (its CBOR limit); a reply
  // nested deeper fails its command instead of reaching the recursive code.
  static constexpr int kMaxMessageDepth = 512;

 private:
  void ReadLoop();
  // The droppable method that the start of a message names, or nullptr.
  const std::string* DroppableMethod(const std::string& head) const;
  // The callbacks waiting for one answer: one of the two is set.
  struct Pending {
    ResultCallback parsed;
    TextCallback text;
  };
  static void Answer(Pending& pending, const CommandResult& result);
  int SendPending(const std::string& method, nlohmann::json params, const std::string& session_id, Pending pending);
  // May take the message's text for its answer.
  void Dispatch(std::string& message);
  // Answers a command sent for text with the result in message, when it is a plain
  // success; false when the message must be read.
  bool DispatchText(std::string& message);
  bool WriteAll(const std::string& message);
  void FailAllPending(const std::string& why);

  int fd_ = -1;
  std::thread reader_;
  std::atomic<bool> closed_{true};
  std::atomic<bool> stopping_{false};
  std::atomic<int> next_id_{1};
  std::mutex write_mu_;
  std::mutex pending_mu_;
  std::map<int, Pending> pending_;
  EventHandler on_event_;
  ClosedHandler on_closed_;
  std::vector<std::string> droppable_;
  size_t droppable_max_bytes_ = 0;
  DroppedHandler on_dropped_;
};

}  // namespace cefimpl
