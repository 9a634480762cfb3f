// The DevTools transport against a fake peer on a socketpair: what a broken
// Chromium can send must never hang, crash or misroute.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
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

}  // namespace
