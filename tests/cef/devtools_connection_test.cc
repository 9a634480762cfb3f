// The DevTools transport against a fake peer on a socketpair: what a broken
// Chromium can send must never hang, crash or misroute.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "cef/src/devtools_connection.h"

using cefimpl::CommandResult;
using cefimpl::DevToolsConnection;

namespace {

struct Peer {
  int fd;
  void Send(const std::string& text) {
    std::string m = text;
    m.push_back('\0');
    ASSERT_EQ(write(fd, m.data(), m.size()), static_cast<ssize_t>(m.size()));
  }
};

TEST(DevToolsConnection, RoutesRepliesAndSurvivesGarbage) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> seen;
  bool closed = false;
  DevToolsConnection conn;
  conn.Start(
      sv[0],
      [&](const std::string& method, const nlohmann::json& params, const std::string& session) {
        std::lock_guard<std::mutex> l(mu);
        seen.push_back("event " + method + " " + session);
        cv.notify_all();
      },
      [&] {
        std::lock_guard<std::mutex> l(mu);
        closed = true;
        cv.notify_all();
      });
  auto record = [&](const std::string& tag) {
    return [&, tag](const CommandResult& r) {
      std::lock_guard<std::mutex> l(mu);
      seen.push_back(tag + (r.ok ? " ok " : " error ") + r.value.dump());
      cv.notify_all();
    };
  };
  int a = conn.Send("A.a", nlohmann::json::object(), "", record("a"));
  int b = conn.Send("B.b", nlohmann::json::object(), "s1", record("b"));
  Peer peer{sv[1]};
  peer.Send("this is not json");
  peer.Send("[1,2,3]");
  peer.Send(R"({"id": 424242, "result": {}})");  // nobody asked
  peer.Send(R"({"method": "X.happened", "params": {}, "sessionId": "s1"})");
  peer.Send(R"({"id": )" + std::to_string(b) + R"(, "error": {"code": -32601, "message": "nope"}})");
  peer.Send(R"({"id": )" + std::to_string(a) + R"(, "result": {"v": 1}})");
  peer.Send(R"({"id": )" + std::to_string(a) + R"(, "result": {"v": 2}})");  // twice: dropped
  {
    std::unique_lock<std::mutex> l(mu);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(5), [&] { return seen.size() >= 3; }));
  }
  int c = conn.Send("C.c", nlohmann::json::object(), "", record("c"));
  (void)c;
  close(sv[1]);  // the peer dies with a command outstanding
  {
    std::unique_lock<std::mutex> l(mu);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(5), [&] { return closed && seen.size() >= 4; }));
  }
  conn.Stop();
  EXPECT_EQ(seen[0], "event X.happened s1");
  EXPECT_EQ(seen[1], R"(b error {"code":-32601,"message":"nope"})");
  EXPECT_EQ(seen[2], R"(a ok {"v":1})");
  EXPECT_EQ(seen[3].rfind("c error ", 0), 0u) << seen[3];
  EXPECT_EQ(seen.size(), 4u);
  // After the end every send fails at once instead of waiting.
  bool failed = false;
  conn.Send("D.d", nlohmann::json::object(), "", [&](const CommandResult& r) { failed = !r.ok; });
  EXPECT_TRUE(failed);
  close(sv[0]);
}

TEST(DevToolsConnection, RefusesMessagesChromiumWouldChokeOn) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  DevToolsConnection conn;
  conn.Start(sv[0], nullptr, nullptr);
  bool failed = false;
  std::string huge(DevToolsConnection::kMaxMessageBytes, 'x');
  conn.Send("Fetch.fulfillRequest", {{"body", huge}}, "", [&](const CommandResult& r) { failed = !r.ok; });
  EXPECT_TRUE(failed);
  conn.Stop();
  close(sv[0]);
  close(sv[1]);
}

TEST(DevToolsConnection, BrokenTextIsRepairedAndADeepReplyFailsOnlyItsCommand) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<nlohmann::json> events;
  std::map<std::string, CommandResult> replies;
  DevToolsConnection conn;
  conn.Start(
      sv[0],
      [&](const std::string&, const nlohmann::json& params, const std::string&) {
        std::lock_guard<std::mutex> l(mu);
        events.push_back(params);
        cv.notify_all();
      },
      nullptr);
  auto record = [&](const std::string& tag) {
    return [&, tag](const CommandResult& r) {
      std::lock_guard<std::mutex> l(mu);
      replies[tag] = r;
      cv.notify_all();
    };
  };
  const int text = conn.Send("Runtime.evaluate", nlohmann::json::object(), "", record("text"));
  const int deep = conn.Send("Runtime.evaluate", nlohmann::json::object(), "", record("deep"));
  const int after = conn.Send("Runtime.evaluate", nlohmann::json::object(), "", record("after"));
  Peer peer{sv[1]};
  // What Chromium writes for a page string with unpaired surrogates, beside a
  // proper pair and an escaped backslash that only looks like an escape.
  peer.Send(R"({"id": )" + std::to_string(text) +
            R"(, "result": {"lone": "a\ud800b\udc00c\ud800", "pair": "\ud83d\ude00", "plain": "\\ud800"}})");
  // Invalid UTF-8: a stray byte and a cut sequence.
  peer.Send("{\"method\": \"Runtime.consoleAPICalled\", \"params\": {\"m\": \"x\\udc00y\xffz\xe2\x82\"}}");
  const size_t n = 100000;
  peer.Send(R"({"id": )" + std::to_string(deep) + R"(, "result": {"value": )" + std::string(n, '[') +
            std::string(n, ']') + "}}");
  peer.Send(R"({"method": "Deep.event", "params": {"v": )" + std::string(n, '[') + std::string(n, ']') + "}}");
  peer.Send(R"({"id": )" + std::to_string(after) + R"(, "result": {"v": 1}})");
  {
    std::unique_lock<std::mutex> l(mu);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return replies.size() == 3 && events.size() == 1; }));
  }
  conn.Stop();
  const std::string fffd = "\xEF\xBF\xBD";
  ASSERT_TRUE(replies["text"].ok);
  EXPECT_EQ(replies["text"].value["lone"], "a" + fffd + "b" + fffd + "c" + fffd);
  EXPECT_EQ(replies["text"].value["pair"], "\xF0\x9F\x98\x80");
  EXPECT_EQ(replies["text"].value["plain"], "\\ud800");
  EXPECT_EQ(events[0]["m"], "x" + fffd + "y" + fffd + "z" + fffd + fffd);
  EXPECT_EQ(events.size(), 1u) << "the event with a part cut away is dropped";
  EXPECT_FALSE(replies["deep"].ok);
  EXPECT_EQ(replies["deep"].ErrorText(), "DevTools reply nested deeper than 512 levels");
  EXPECT_TRUE(replies["after"].ok) << "the connection goes on";
  close(sv[0]);
  close(sv[1]);
}

}  // namespace
