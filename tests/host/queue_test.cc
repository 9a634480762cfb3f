// The request queue through the real library: concurrency slots, several
// caller threads, cancellation, the host's deadline and shutdown.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <random>
#include <cstring>
#include <regex>
#include <thread>

#include "tests/host/host_fixture.h"
#include "tests/support/pdf_tools.h"

using namespace vtrx_test;

namespace {

const char kCancelled[] = "Conversion cancelled.";
const char kShuttingDown[] = "The in-process engine host is shutting down.";
const char kTimedOut[] = "Conversion timed out in the in-process host.";

// A page of the server's /slow route that answers after ms with the text.
std::string SlowPage(int ms, const std::string& text) {
  return "/slow?ms=" + std::to_string(ms) + "&body=%3Cp%3E" + text + "%3C/p%3E";
}

// Keys that keep a conversion waiting far beyond the host's deadline: the page loads,
// then the conversion delay holds it. The deadline is 2000 + 1 + 60000 ms.
const char kHangsAfterLoad[] = R"(, "conversionDelay": 100000, "navigationTimeout": 2000, "printTimeout": 1)";

// Two conversions that hang after their load: one queued with id 1, one blocking its
// own thread; what the blocking caller got is kept for the test.
struct HungPair {
  explicit HungPair(const std::string& config) : async(config), blocking(config) {}
  bool Start(const HostLibrary& lib, Completions* done) {
    if (async.ConvertAsync(lib, 1, &Completions::Callback, done) != 0) return false;
    thread = std::thread([this, &lib] {
      blockingStatus = blocking.Convert(lib);
      blockingError = lib.engine_last_error();
    });
    return true;
  }
  HostRequest async, blocking;
  int blockingStatus = -1;
  std::string blockingError;
  std::thread thread;
};

// The slot numbers a request's log names ("slot N"), as one text.
std::string SlotsIn(const std::string& log) {
  std::string slots;
  std::regex re(": slot ([0-9]+) ");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), re); it != std::sregex_iterator(); ++it)
    slots += (*it)[1].str();
  return slots;
}

TEST_F(HostTest, ManyConversionsFromSeveralCallerThreadsShareThreeSlots) {
  // "all" makes every request name its slot in its log.
  Start(3, {{"VTRX_HOST_HTTP_CACHE", "all"}});
  constexpr int kBlockingThreads = 3;
  constexpr int kPerThread = 2;
  constexpr int kAsync = 6;
  constexpr int kPageMs = 600;
  std::vector<std::unique_ptr<HostRequest>> requests;
  for (int i = 0; i < kBlockingThreads * kPerThread + kAsync; ++i)
    requests.push_back(std::make_unique<HostRequest>(Config(SlowPage(kPageMs, "page" + std::to_string(i)))));

  const auto start = std::chrono::steady_clock::now();
  Completions done;
  for (int i = 0; i < kAsync; ++i)
    ASSERT_EQ(requests[i]->ConvertAsync(lib_, 100 + i, &Completions::Callback, &done), 0) << lib_.engine_last_error();
  std::vector<int> blockingStatus(kBlockingThreads * kPerThread, -1);
  std::vector<std::string> blockingError(blockingStatus.size());
  std::vector<std::thread> callers;
  for (int t = 0; t < kBlockingThreads; ++t)
    callers.emplace_back([&, t] {
      for (int k = 0; k < kPerThread; ++k) {
        const int index = t * kPerThread + k;
        blockingStatus[index] = requests[kAsync + index]->Convert(lib_);
        blockingError[index] = lib_.engine_last_error();
      }
    });
  for (auto& c : callers) c.join();
  ASSERT_TRUE(done.WaitFor(kAsync, 120000));
  const int64_t elapsed = MsSince(start);

  for (size_t i = 0; i < blockingStatus.size(); ++i) {
    EXPECT_EQ(blockingStatus[i], 0) << blockingError[i];
    EXPECT_EQ(blockingError[i], "");
  }
  for (const auto& e : done.All()) {
    EXPECT_EQ(e.status, 0) << "request " << e.id;
    EXPECT_EQ(e.message, "");
    EXPECT_NE(e.thread, std::this_thread::get_id()) << "completions of started requests run on the engine thread";
  }
  for (int i = 0; i < kAsync; ++i) EXPECT_EQ(done.CountFor(100 + i), 1);
  std::set<char> slots;
  for (size_t i = 0; i < requests.size(); ++i) {
    const HostRequest& r = *requests[i];
    // Each request wrote its own page: nothing crossed between concurrent conversions.
    EXPECT_TRUE(Contains(PdfText(r.OutputPath()), "page" + std::to_string(i) + "\n")) << i << ": "
                                                                                        << PdfText(r.OutputPath());
    const std::string s = SlotsIn(r.LogText());
    ASSERT_EQ(s.size(), 1u) << r.LogText();
    slots.insert(s[0]);
    EXPECT_TRUE(Contains(r.LogText(), "[host] Conversion completed successfully. Elapsed: "));
    EXPECT_TRUE(Contains(r.LogText(), "[host] CreateBrowser starting (direct)..."));
  }
  EXPECT_EQ(slots, (std::set<char>{'0', '1', '2'})) << "three slots, reused lowest first";
  // Twelve pages that each take 600 ms, never more than three at a time.
  EXPECT_GE(elapsed, 4 * kPageMs);
  ShutdownLeavesNoChromium();
}

TEST_F(HostTest, WithoutALimitEveryRequestStartsAtOnceInASlotOfItsOwn) {
  Start(0, {{"VTRX_HOST_HTTP_CACHE", "all"}});
  Completions done;
  std::vector<std::unique_ptr<HostRequest>> requests;
  for (int i = 0; i < 3; ++i) {
    requests.push_back(std::make_unique<HostRequest>(Config(SlowPage(1500, "page" + std::to_string(i)))));
    ASSERT_EQ(requests.back()->ConvertAsync(lib_, i, &Completions::Callback, &done), 0);
  }
  // All three pages are asked for before the first one answers.
  EXPECT_TRUE(WaitUntil([&] { return ServerHits("/slow") == 3; }, 1400)) << server_.RequestLog();
  ASSERT_TRUE(done.WaitFor(3, 60000));
  std::string slots;
  for (auto& r : requests) slots += SlotsIn(r->LogText());
  std::sort(slots.begin(), slots.end());
  EXPECT_EQ(slots, "012");

  // With slots 0 and 2 held and 1 free, the next request takes slot 1.
  HostRequest first(Config(SlowPage(3000, "first")));
  HostRequest middle(Config(SlowPage(100, "middle")));
  HostRequest last(Config(SlowPage(3000, "last")));
  ASSERT_EQ(first.ConvertAsync(lib_, 10, &Completions::Callback, &done), 0);
  ASSERT_EQ(middle.ConvertAsync(lib_, 11, &Completions::Callback, &done), 0);
  ASSERT_EQ(last.ConvertAsync(lib_, 12, &Completions::Callback, &done), 0);
  ASSERT_TRUE(done.WaitFor(4, 60000));
  EXPECT_EQ(done.All()[3].id, 11);
  HostRequest next(Config("/hello.html"));
  ASSERT_EQ(next.Convert(lib_), 0);
  EXPECT_EQ(SlotsIn(first.LogText()) + SlotsIn(middle.LogText()) + SlotsIn(last.LogText()), "012");
  EXPECT_EQ(SlotsIn(next.LogText()), "1") << next.LogText();
  ASSERT_TRUE(done.WaitFor(6, 60000));
  ShutdownLeavesNoChromium();
}

TEST_F(HostTest, CancellingQueuedAndRunningRequests) {
  Start(1);
  Completions done;
  HostRequest hanging(Config("/hang"));
  HostRequest queued(Config("/hello.html"));
  HostRequest next(Config("/hello.html"));
  ASSERT_EQ(hanging.ConvertAsync(lib_, 1, &Completions::Callback, &done), 0);
  ASSERT_EQ(queued.ConvertAsync(lib_, 2, &Completions::Callback, &done), 0);
  ASSERT_EQ(next.ConvertAsync(lib_, 3, &Completions::Callback, &done), 0);
  ASSERT_TRUE(WaitUntil([&] { return ServerHits("/hang") == 1; }, 20000));

  // A queued request ends before vtrx_cancel returns, on the cancelling thread.
  EXPECT_EQ(lib_.cancel(2), 0);
  ASSERT_EQ(done.Count(), 1u);
  EXPECT_EQ(done.Find(2).status, 2);
  EXPECT_EQ(done.Find(2).message, kCancelled);
  EXPECT_EQ(done.Find(2).thread, std::this_thread::get_id());
  EXPECT_EQ(lib_.cancel(2), -1);
  EXPECT_TRUE(Contains(queued.LogText(), "[host] Conversion cancelled. Elapsed: ")) << queued.LogText();

  // A running one is cancelled on the engine thread and completes there.
  EXPECT_EQ(lib_.cancel(1), 0);
  ASSERT_TRUE(done.WaitFor(2, 30000));
  const Completions::Entry running = done.Find(1);
  EXPECT_EQ(running.status, 2);
  EXPECT_EQ(running.message, kCancelled);
  EXPECT_NE(running.thread, std::this_thread::get_id());
  EXPECT_TRUE(Contains(hanging.LogText(), "[host] Cancellation requested.")) << hanging.LogText();
  EXPECT_TRUE(Contains(hanging.OutputJson(), kCancelled)) << hanging.OutputJson();
  EXPECT_FALSE(hanging.HasOutput());

  // The queue goes on in the freed slot.
  ASSERT_TRUE(done.WaitFor(3, 60000));
  EXPECT_EQ(done.Find(3).status, 0);
  EXPECT_TRUE(next.HasOutput());
  // The cancelled queued request never reached a browser: no page, no output JSON.
  EXPECT_EQ(ServerHits("/hello.html"), 1);
  EXPECT_FALSE(queued.HasOutput());
  EXPECT_EQ(queued.OutputJson(), "");
  for (int64_t id : {1, 2, 3}) EXPECT_EQ(done.CountFor(id), 1);
  ShutdownLeavesNoChromium();
}

TEST_F(HostTest, ACancellationWhileTheBrowserIsBeingCreatedLeavesNoBrowserOpen) {
  Start(1);
  Completions done;
  std::vector<std::unique_ptr<HostRequest>> requests;
  // Cancellations at small delays after queueing hit every stage of a start.
  for (int i = 0; i < 16; ++i) {
    requests.push_back(std::make_unique<HostRequest>(Config("/hello.html")));
    ASSERT_EQ(requests.back()->ConvertAsync(lib_, i, &Completions::Callback, &done), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(4 * i));
    lib_.cancel(i);
    ASSERT_TRUE(done.WaitFor(i + 1, 30000)) << i << "\n" << requests.back()->LogText();
  }
  for (const auto& e : done.All()) EXPECT_TRUE(e.status == 2 || e.status == 0) << e.status << " " << e.message;
  EXPECT_TRUE(WaitUntil([] { return ChromiumDescendants("renderer").empty(); }, 10000))
      << "a browser outlived its cancelled conversion";
  ShutdownLeavesNoChromium();
}

TEST_F(HostTest, ACancelAfterTheEndOutranksAFailureButNeverASuccess) {
  Start(1);
  Completions done;
  int hitSuccess = 0, hitFailure = 0;
  for (int i = 0; i < 10; ++i) {
    // Cancelled as soon as the request's log shows the end (written in the same engine
    // task as the end itself): the PDF saved, or the failure. The request is then
    // clearing its slot.
    const bool fails = i % 2 == 1;
    HostRequest r(Config(fails ? "/status/404" : "/hello.html"));
    const std::string marker = fails ? "ERROR: [PdfClient] " : "[PdfClient] PDF saved to: ";
    ASSERT_EQ(r.ConvertAsync(lib_, i, &Completions::Callback, &done), 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Contains(r.LogText(), marker) && done.CountFor(i) == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    const int cancelled = lib_.cancel(i);
    ASSERT_TRUE(done.WaitFor(i + 1, 30000));
    const Completions::Entry e = done.Find(i);
    if (cancelled == -1) continue;  // it had completed already
    if (fails) {
      ++hitFailure;
      EXPECT_EQ(e.status, 2);
      EXPECT_EQ(e.message, kCancelled);
    } else {
      ++hitSuccess;
      EXPECT_EQ(e.status, 0) << "a written document stays a success";
      EXPECT_EQ(e.message, "");
    }
  }
  EXPECT_GT(hitSuccess, 0) << "no cancel landed between a success and its completion";
  EXPECT_GT(hitFailure, 0) << "no cancel landed between a failure and its completion";
  ShutdownLeavesNoChromium();
}

TEST_F(HostTest, RequestsCancelledAtRandomFromSeveralThreadsCompleteExactlyOnce) {
  Start(4);
  Completions done;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 8;
  std::vector<std::unique_ptr<HostRequest>> requests;
  for (int i = 0; i < kThreads * kPerThread; ++i)
    requests.push_back(std::make_unique<HostRequest>(Config(i % 3 == 0 ? SlowPage(300, "slow") : "/hello.html")));
  std::vector<std::thread> threads;
  std::atomic<int> cancelledFound{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::minstd_rand random(t + 1);
      for (int k = 0; k < kPerThread; ++k) {
        const int id = t * kPerThread + k;
        ASSERT_EQ(requests[id]->ConvertAsync(lib_, id, &Completions::Callback, &done), 0);
        // Cancel an earlier request of any thread, at a random moment of its life.
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 60));
        if (random() % 2 == 0 && lib_.cancel(random() % (id + 1)) == 0) cancelledFound.fetch_add(1);
      }
    });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(done.WaitFor(requests.size(), 120000)) << done.Count();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int cancelled = 0;
  for (size_t id = 0; id < requests.size(); ++id) {
    EXPECT_EQ(done.CountFor(id), 1) << id;
    const Completions::Entry e = done.Find(id);
    if (e.status == 2) {
      ++cancelled;
      EXPECT_EQ(e.message, kCancelled);
    } else {
      EXPECT_EQ(e.status, 0) << id << " " << e.message << requests[id]->LogText();
      EXPECT_TRUE(requests[id]->HasOutput());
    }
  }
  EXPECT_LE(cancelled, cancelledFound.load());
  EXPECT_EQ(lib_.engine_state(), 2);
  EXPECT_TRUE(WaitUntil([] { return ChromiumDescendants("renderer").empty(); }, 10000)) << "a browser was left open";
  ShutdownLeavesNoChromium();
}

TEST_F(HostTest, TheHostsDeadlineEndsAHungConversionOnceAndTheEngineGoesOn) {
  Start(3);
  Completions done;
  HungPair hung(Config("/hello.html", kHangsAfterLoad));
  ASSERT_TRUE(hung.Start(lib_, &done));

  // The third slot keeps working while two are held.
  for (int i = 0; i < 3; ++i) {
    HostRequest other(Config("/hello.html"));
    EXPECT_EQ(other.Convert(lib_), 0) << other.LogText();
  }

  ASSERT_TRUE(done.WaitFor(1, 80000));
  hung.thread.join();
  EXPECT_EQ(done.Find(1).status, 1);
  EXPECT_EQ(done.Find(1).message, kTimedOut);
  EXPECT_EQ(hung.blockingStatus, 1);
  EXPECT_EQ(hung.blockingError, kTimedOut);
  EXPECT_TRUE(Contains(hung.async.LogText(), "ERROR: [host] Conversion did not complete within 62001 ms."))
      << hung.async.LogText();
  EXPECT_FALSE(hung.async.HasOutput());

  // Exactly once, and the engine, its slots and its loop are still there.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(done.CountFor(1), 1);
  EXPECT_EQ(lib_.engine_state(), 2);
  HostRequest after(Config("/hello.html"));
  ASSERT_EQ(after.ConvertAsync(lib_, 1, &Completions::Callback, &done), 0);
  ASSERT_TRUE(done.WaitFor(2, 60000));
  EXPECT_EQ(done.All().back().status, 0);
  ShutdownLeavesNoChromium();
}

TEST_F(HostTest, ShutdownEndsQueuedRequestsAtOnceAndWaitsForRunningOnes) {
  Start(1);
  Completions done;
  HostRequest running(Config(SlowPage(2000, "running")));
  HostRequest queued(Config("/hello.html"));
  ASSERT_EQ(running.ConvertAsync(lib_, 1, &Completions::Callback, &done), 0);
  ASSERT_EQ(queued.ConvertAsync(lib_, 2, &Completions::Callback, &done), 0);
  ASSERT_TRUE(WaitUntil([&] { return ServerHits("/slow") == 1; }, 20000));

  ShutdownLeavesNoChromium();
  const std::vector<Completions::Entry> all = done.All();
  ASSERT_EQ(all.size(), 2u);
  // The queued one first, on the shutting-down thread; then the running one, finished normally.
  EXPECT_EQ(all[0].id, 2);
  EXPECT_EQ(all[0].status, 1);
  EXPECT_EQ(all[0].message, kShuttingDown);
  EXPECT_EQ(all[0].thread, std::this_thread::get_id());
  EXPECT_EQ(all[1].id, 1);
  EXPECT_EQ(all[1].status, 0);
  EXPECT_TRUE(Contains(PdfText(running.OutputPath()), "running"));
  EXPECT_EQ(ServerHits("/hello.html"), 0);
  EXPECT_EQ(running.ConvertAsync(lib_, 3, &Completions::Callback, &done), 1);
}

TEST_F(HostTest, ShutdownLeavesNoCallerOfAHungConversionWaiting) {
  Start(0);
  Completions done;
  HungPair hung(Config("/hello.html", kHangsAfterLoad));
  ASSERT_TRUE(hung.Start(lib_, &done));
  ASSERT_TRUE(WaitUntil([&] { return ServerHits("/hello.html") == 2; }, 20000));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  // A request submitted while shutdown waits is refused.
  int lateResult = -1;
  std::string lateError;
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    HostRequest r(Config("/hello.html"));
    lateResult = r.ConvertAsync(lib_, 9, &Completions::Callback, &done);
    lateError = lib_.engine_last_error();
  });
  const auto start = std::chrono::steady_clock::now();
  ShutdownLeavesNoChromium();
  const int64_t took = MsSince(start);
  late.join();
  hung.thread.join();
  EXPECT_GE(took, 29000) << "shutdown waits up to 30 s for running requests";
  EXPECT_LT(took, 45000);
  EXPECT_EQ(lateResult, 1);
  EXPECT_EQ(lateError, kShuttingDown);
  ASSERT_EQ(done.Count(), 1u);
  EXPECT_EQ(done.Find(1).status, 1);
  EXPECT_EQ(done.Find(1).message, kShuttingDown);
  EXPECT_EQ(hung.blockingStatus, 1);
  EXPECT_EQ(hung.blockingError, kShuttingDown);
}

}  // namespace
