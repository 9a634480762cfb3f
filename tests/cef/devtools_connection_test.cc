// The DevTools transport against a fake peer on a socketpair: what a broken
// Chromium can send must never hang, crash or misroute.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "cef/src/devtools_connection.h"
#include "cef/src/json_convert.h"

using cefimpl::CommandResult;
using cefimpl::DevToolsConnection;

namespace {

// Writes each message followed by a NUL byte on the peer's end of the socketpair, which is how
// messages are framed here; a short write fails the test through ASSERT_EQ, which in a void
// function only returns from Send.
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
  // The test waits for both callbacks through cv with a timeout, so each one locks mu before
  // touching seen or closed and then notifies.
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
  // Builds a reply callback that logs "<tag> ok <value>" or "<tag> error <value>"; tag is captured
  // by value because the callback outlives this call, while seen, mu and cv are captured by
  // reference and live for the whole test.
  auto record = [&](const std::string& tag) {
    return [&, tag](const CommandResult& r) {
      std::lock_guard<std::mutex> l(mu);
      seen.push_back(tag + (r.ok ? " ok " : " error ") + r.value.dump());
      cv.notify_all();
    };
  };
  // The ids Send returns are the ids the peer must echo; a and b are answered below in reverse
  // order, so replies are matched by id and not by the order they were sent.
  int a = conn.Send("A.a", nlohmann::json::object(), "", record("a"));
  int b = conn.Send("B.b", nlohmann::json::object(), "s1", record("b"));
  Peer peer{sv[1]};
  // None of these produce an entry: text that is not JSON, JSON that is not an object, a reply to
  // an id never sent, and further down a second reply to a.
  peer.Send("this is not json");
  peer.Send("[1,2,3]");
  peer.Send(R"({"id": 424242, "result": {}})");  // nobody asked
  peer.Send(R"({"method": "X.happened", "params": {}, "sessionId": "s1"})");
  peer.Send(R"({"id": )" + std::to_string(b) + R"(, "error": {"code": -32601, "message": "nope"}})");
  peer.Send(R"({"id": )" + std::to_string(a) + R"(, "result": {"v": 1}})");
  peer.Send(R"({"id": )" + std::to_string(a) + R"(, "result": {"v": 2}})");  // twice: dropped
  {
    std::unique_lock<std::mutex> l(mu);
    // Three entries are due here: the event, b's error and a's first result, in the order the peer
    // sent them.
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(5), [&] { return seen.size() >= 3; }));
  }
  // Sent after the first replies so that it is still outstanding when the peer closes; it must be
  // failed rather than left waiting.
  int c = conn.Send("C.c", nlohmann::json::object(), "", record("c"));
  (void)c;
  close(sv[1]);  // the peer dies with a command outstanding
  {
    std::unique_lock<std::mutex> l(mu);
    // Closing the peer end must both run the closed callback and fail c, which gives the fourth
    // entry.
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(5), [&] { return closed && seen.size() >= 4; }));
  }
  conn.Stop();
  EXPECT_EQ(seen[0], "event X.happened s1");
  EXPECT_EQ(seen[1], R"(b error {"code":-32601,"message":"nope"})");
  EXPECT_EQ(seen[2], R"(a ok {"v":1})");
  EXPECT_EQ(seen[3].rfind("c error ", 0), 0u) << seen[3];
  // Exactly four entries, so the duplicate reply to a delivered nothing.
  EXPECT_EQ(seen.size(), 4u);
  // After the end every send fails at once instead of waiting.
  bool failed = false;
  // After Stop the callback runs before Send returns, which is why failed can be checked on the
  // next line without waiting.
  conn.Send("D.d", nlohmann::json::object(), "", [&](const CommandResult& r) { failed = !r.ok; });
  EXPECT_TRUE(failed);
  close(sv[0]);
}

TEST(DevToolsConnection, RefusesMessagesChromiumWouldChokeOn) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  DevToolsConnection conn;
  // Both handlers may be null; this connection needs neither events nor a closing notice.
  conn.Start(sv[0], nullptr, nullptr);
  bool failed = false;
  // A body of exactly kMaxMessageBytes bytes makes the whole command, once its method and JSON
  // wrapping are added, larger than the limit, and the failure is reported before Send returns.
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
  // Three commands on one connection: text receives the string repairs, deep receives an over-deep
  // reply, and after shows that later replies are still routed once that error has been handled.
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
  // 100000 brackets nest far beyond the limit; the reply fails only deep's command, and the event
  // of the same depth is dropped without a callback.
  const size_t n = 100000;
  peer.Send(R"({"id": )" + std::to_string(deep) + R"(, "result": {"value": )" + std::string(n, '[') +
            std::string(n, ']') + "}}");
  peer.Send(R"({"method": "Deep.event", "params": {"v": )" + std::string(n, '[') + std::string(n, ']') + "}}");
  peer.Send(R"({"id": )" + std::to_string(after) + R"(, "result": {"v": 1}})");
  {
    std::unique_lock<std::mutex> l(mu);
    // Exactly three replies and one event; the deep Deep.event never arrives, so events holds only
    // the console message.
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return replies.size() == 3 && events.size() == 1; }));
  }
  conn.Stop();
  // U+FFFD, the replacement character, in UTF-8.
  const std::string fffd = "\xEF\xBF\xBD";
  ASSERT_TRUE(replies["text"].ok);
  // Each unpaired surrogate, high or low, becomes one U+FFFD, while "pair" becomes one four-byte
  // character; "plain" is an escaped backslash followed by letters, so it stays the six characters
  // backslash, u, d, 8, 0, 0.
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

// Replies to commands sent for text: a plain success arrives as the bytes Chromium
// wrote, anything else as what reading it gives, and nothing is delivered that
// reading would not have delivered, in the order the messages came.
TEST(DevToolsConnection, AnswersForTextAreCutOutOnlyWhenPlain) {
  const std::string fffd = "\xEF\xBF\xBD";
  // Three MiB of one letter, then a two-byte UTF-8 character, an escaped quote, an escaped newline
  // and slashes, so the exact bytes of a large answer must survive escapes and text beyond ASCII.
  const std::string big = std::string(3 << 20, 'Q') + "\xC3\xA9\\\"\\n" + std::string(1000, '/');
  const auto nested = [](size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  // Each case gives either text, the exact bytes expected when the result is passed on unread, or
  // value, what the answer parses to otherwise; an empty text selects the value check at the end.
  struct Case {
    std::string name;
    std::string reply;  // %ID% stands for the command's id
    bool ok;
    std::string text;      // what arrives, exactly, when it is cut out
    nlohmann::json value;  // what it reads as otherwise
  };
  // The first four cases are plain successes passed on byte for byte. "too deep" and the two error
  // cases fail with their error object. The rest succeed, but only after being read, so only their
  // parsed value is compared. Depth: nested(510) inside result inside the message gives 512
  // levels, and nested(511) gives 513.
  const std::vector<Case> cases = {
      {"page session",
       R"({"id":%ID%,"result":{"b":"q\"\\\/\u00e9","a":[1,-2.5e-3,true,null,{},[]]},"sessionId":"9F6613"})", true,
       R"({"b":"q\"\\\/\u00e9","a":[1,-2.5e-3,true,null,{},[]]})", nullptr},
      {"browser", R"({"id":%ID%,"result":{"z":1,"a":2}})", true, R"({"z":1,"a":2})", nullptr},
      {"large", R"({"id":%ID%,"result":{"data":")" + big + R"("},"sessionId":"S"})", true,
       R"({"data":")" + big + R"("})", nullptr},
      // Five hundred and twelve levels with the message's own two, as reading allows.
      {"deepest read", R"({"id":%ID%,"result":{"v":)" + nested(510) + "}}", true, R"({"v":)" + nested(510) + "}",
       nullptr},
      {"too deep", R"({"id":%ID%,"result":{"v":)" + nested(511) + "}}", false, "",
       {{"code", -32000}, {"message", "DevTools reply nested deeper than 512 levels"}}},
      {"error", R"({"id":%ID%,"error":{"code":-32601,"message":"nope"},"sessionId":"S"})", false, "",
       {{"code", -32601}, {"message", "nope"}}},
      {"result and error", R"({"id":%ID%,"result":{"v":1},"error":{"code":1,"message":"x"}})", false, "",
       {{"code", 1}, {"message", "x"}}},
      {"other order", R"({"sessionId":"S","id":%ID%,"result":{"v":1}})", true, "", {{"v", 1}}},
      {"spaces", R"({"id": %ID%, "result": {"v": 1} })", true, "", {{"v", 1}}},
      {"member after", R"({"id":%ID%,"result":{"v":1},"extra":{"w":2}})", true, "", {{"v", 1}}},
      {"not an object", R"({"id":%ID%,"result":[1,2]})", true, "", {1, 2}},
      {"large numbers", R"({"id":%ID%,"result":{"e":1e300,"long":1234567890123456789012345678901234567890}})", true,
       "", {{"e", 1e300}, {"long", 1234567890123456789012345678901234567890.0}}},
  };
  // Unpaired surrogates and broken UTF-8 read as U+FFFD either way.
  const std::string broken =
      R"({"id":%ID%,"result":{"lone":"a\ud800b\udc00c\ud800","pair":"\ud83d\ude00","plain":"\\ud800","bytes":"x)"
      "\xff" R"(y"},"sessionId":"S"})";
  const nlohmann::json repaired = {
      {"lone", "a" + fffd + "b" + fffd + "c" + fffd}, {"pair", "\xF0\x9F\x98\x80"}, {"plain", "\\ud800"},
      {"bytes", "x" + fffd + "y"}};
  // Messages that reading refuses are not delivered cut out either: the command waits on.
  const std::vector<std::string> refused = {
      R"({"id":%ID%,"result":{"v":1})",       R"({"id":%ID%,"result":{"v":1,}})",
      "{\"id\":%ID%,\"result\":{\"v\":\"\x01\"}}", R"({"id":%ID%,"result":{"v":1e999}})",
      R"({"id":%ID%,"result":{"v":1}}x)",     R"({"id":%ID%,"result":{"v":"\x"}})",
  };

  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::mutex mu;
  std::condition_variable cv;
  // Event methods and answer tags share one list, so the final comparison checks that each answer
  // lands between the events sent before and after it.
  std::vector<std::string> seen;  // events and answers, in the order they came
  // The ok flag and raw text per tag; SendForText's callback receives text rather than a parsed
  // value.
  std::map<std::string, std::pair<bool, std::string>> answers;
  bool closed = false;
  DevToolsConnection conn;
  conn.Start(
      sv[0],
      [&](const std::string& method, const nlohmann::json&, const std::string&) {
        std::lock_guard<std::mutex> l(mu);
        seen.push_back(method);
        cv.notify_all();
      },
      [&] {
        std::lock_guard<std::mutex> l(mu);
        closed = true;
        cv.notify_all();
      });
  auto record = [&](const std::string& tag) {
    return [&, tag](bool ok, std::string text) {
      std::lock_guard<std::mutex> l(mu);
      seen.push_back(tag);
      answers[tag] = {ok, std::move(text)};
      cv.notify_all();
    };
  };
  // Puts the command's id in place of the first %ID%; replace returns a reference to the local
  // copy, which is then returned by value.
  const auto with_id = [](std::string reply, int id) {
    return reply.replace(reply.find("%ID%"), 4, std::to_string(id));
  };
  Peer peer{sv[1]};
  std::vector<std::string> expected;
  // For each case: an event in session S before the reply, the reply, and a browser-level event
  // after it, so order is checked across sessions too.
  for (const Case& c : cases) {
    const int id = conn.SendForText("Any.method", nlohmann::json::object(), "S", record(c.name));
    peer.Send(R"({"method":"Before.)" + c.name + R"(","params":{},"sessionId":"S"})");
    peer.Send(with_id(c.reply, id));
    peer.Send(R"({"method":"After.)" + c.name + R"(","params":{}})");
    expected.insert(expected.end(), {"Before." + c.name, c.name, "After." + c.name});
  }
  const int broken_id = conn.SendForText("Runtime.evaluate", nlohmann::json::object(), "S", record("broken"));
  peer.Send(with_id(broken, broken_id));
  expected.push_back("broken");
  // Each refused message is followed by a well-formed reply with the same id; since the bad one
  // delivers nothing, the callback fires once, with {"later":true}.
  for (size_t i = 0; i < refused.size(); ++i) {
    const std::string tag = "refused " + std::to_string(i);
    const int id = conn.SendForText("Any.method", nlohmann::json::object(), "", record(tag));
    peer.Send(with_id(refused[i], id));
    peer.Send(with_id(R"({"id":%ID%,"result":{"later":true}})", id));
    expected.push_back(tag);
  }
  // Never answered, so it stays pending until the peer closes; for that reason the first wait
  // stops one short of expected.
  conn.SendForText("Any.method", nlohmann::json::object(), "", record("unanswered"));
  expected.push_back("unanswered");
  {
    std::unique_lock<std::mutex> l(mu);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(30), [&] { return seen.size() == expected.size() - 1; }));
  }
  close(sv[1]);  // Chromium exits with a command outstanding
  {
    std::unique_lock<std::mutex> l(mu);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(30), [&] { return closed && seen.size() == expected.size(); }));
  }
  conn.Stop();
  close(sv[0]);

  EXPECT_EQ(seen, expected);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& [ok, text] = answers[c.name];
    EXPECT_EQ(ok, c.ok);
    if (!c.text.empty()) {
      // Comparing with == inside EXPECT_TRUE keeps a failure's message to the first 200 bytes
      // instead of printing megabytes of the large case.
      EXPECT_TRUE(text == c.text) << text.substr(0, 200);
    } else {
      // What reading made of it: a strict reader takes it as the value it holds.
      EXPECT_EQ(nlohmann::json::parse(text), c.value) << text.substr(0, 200);
    }
  }
  EXPECT_TRUE(answers["broken"].first);
  EXPECT_EQ(nlohmann::json::parse(answers["broken"].second), repaired) << answers["broken"].second;
  for (size_t i = 0; i < refused.size(); ++i) {
    SCOPED_TRACE(refused[i]);
    EXPECT_EQ(answers["refused " + std::to_string(i)], std::make_pair(true, std::string(R"({"later":true})")));
  }
  EXPECT_FALSE(answers["unanswered"].first);
  // Closing fails pending text commands with a -32000 error whose message is "Chromium exited",
  // delivered as text.
  EXPECT_EQ(nlohmann::json::parse(answers["unanswered"].second),
            (nlohmann::json{{"code", -32000}, {"message", "Chromium exited"}}));
}

}  // namespace
