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

// A page of the server's /held route that answers with the text once the key is released.
std::string HeldPage(const std::string& key, const std::string& text) {
  return "/held?key=" + key + "&body=%3Cp%3E" + text + "%3C/p%3E";
}

// Two conversions of a page that hangs: one queued with id 1, one blocking its own
// thread; what the blocking caller got is kept for the test. When the test leaves
// early, the engine is shut down so that the blocked thread returns and is joined.
struct HungPair {
  HungPair(const HostLibrary& lib, const std::string& config) : lib(lib), async(config), blocking(config) {}
  ~HungPair() {
    if (!thread.joinable()) return;
    lib.engine_shutdown();
    thread.join();
  }
  bool Start(Completions* done) {
    if (async.ConvertAsync(lib, 1, &Completions::Callback, done) != 0) return false;
    thread = std::thread([this] {
      blockingStatus = blocking.Convert(lib);
      blockingError = lib.engine_last_error();
    });
    return true;
  }
  const HostLibrary& lib;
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
  for (int i = 0; i < kAsync; ++i)
    ASSERT_EQ(requests[i]->ConvertAsync(lib_, 100 + i, &Completions::Callback, &done_), 0) << lib_.engine_last_error();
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
  ASSERT_TRUE(done_.WaitFor(kAsync, 120000));
  const int64_t elapsed = MsSince(start);

  for (size_t i = 0; i < blockingStatus.size(); ++i) {
    EXPECT_EQ(blockingStatus[i], 0) << blockingError[i];
    EXPECT_EQ(blockingError[i], "");
  }
  for (const auto& e : done_.All()) {
    EXPECT_EQ(e.status, 0) << "request " << e.id;
    EXPECT_EQ(e.message, "");
    EXPECT_NE(e.thread, std::this_thread::get_id()) << "completions of started requests run on the engine thread";
  }
  for (int i = 0; i < kAsync; ++i) EXPECT_EQ(done_.CountFor(100 + i), 1);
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
  std::vector<std::unique_ptr<HostRequest>> requests;
  for (int i = 0; i < 3; ++i) {
    requests.push_back(std::make_unique<HostRequest>(Config(HeldPage("three", "page" + std::to_string(i)))));
    ASSERT_EQ(requests.back()->ConvertAsync(lib_, i, &Completions::Callback, &done_), 0);
  }
  // All three pages are asked for while none of them has answered.
  EXPECT_TRUE(WaitUntil([&] { return ServerHits("/held") == 3; }, kEventuallyMs)) << server_.RequestLog();
  EXPECT_EQ(done_.Count(), 0u);
  server_.Release("three");
  ASSERT_TRUE(done_.WaitFor(3, kEventuallyMs));
  std::string slots;
  for (auto& r : requests) slots += SlotsIn(r->LogText());
  std::sort(slots.begin(), slots.end());
  EXPECT_EQ(slots, "012");

  // With slots 0 and 2 held and 1 free, the next request takes slot 1.
  HostRequest first(Config(HeldPage("outer", "first")));
  HostRequest middle(Config(SlowPage(100, "middle")));
  HostRequest last(Config(HeldPage("outer", "last")));
  ASSERT_EQ(first.ConvertAsync(lib_, 10, &Completions::Callback, &done_), 0);
  ASSERT_EQ(middle.ConvertAsync(lib_, 11, &Completions::Callback, &done_), 0);
  ASSERT_EQ(last.ConvertAsync(lib_, 12, &Completions::Callback, &done_), 0);
  ASSERT_TRUE(done_.WaitFor(4, kEventuallyMs));
  EXPECT_EQ(done_.All()[3].id, 11);
  HostRequest next(Config("/hello.html"));
  ASSERT_EQ(next.Convert(lib_), 0);
  EXPECT_EQ(SlotsIn(first.LogText()) + SlotsIn(middle.LogText()) + SlotsIn(last.LogText()), "012");
  EXPECT_EQ(SlotsIn(next.LogText()), "1") << next.LogText();
  server_.Release("outer");
  ASSERT_TRUE(done_.WaitFor(6, kEventuallyMs));
  ShutdownLeavesNoChromium();
}

TEST_F(HostTest, CancellingQueuedAndRunningRequests) {
  Start(1);
  HostRequest hanging(Config("/hang", kNoNavigationTimeout));
  HostRequest queued(Config("/hello.html"));
  HostRequest next(Config("/hello.html"));
  ASSERT_EQ(hanging.ConvertAsync(lib_, 1, &Completions::Callback, &done_), 0);
  ASSERT_EQ(queued.ConvertAsync(lib_, 2, &Completions::Callback, &done_), 0);
  ASSERT_EQ(next.ConvertAsync(lib_, 3, &Completions::Callback, &done_), 0);
  ASSERT_TRUE(WaitUntil([&] { return ServerHits("/hang") == 1; }, kEventuallyMs));

  // A queued request ends before vtrx_cancel returns, on the cancelling thread.
  EXPECT_EQ(lib_.cancel(2), 0);
  ASSERT_EQ(done_.Count(), 1u);
  EXPECT_EQ(done_.Find(2).status, 2);
  EXPECT_EQ(done_.Find(2).message, kCancelled);
  EXPECT_EQ(done_.Find(2).thread, std::this_thread::get_id());
  EXPECT_EQ(lib_.cancel(2), -1);
  EXPECT_TRUE(Contains(queued.LogText(), "[host] Conversion cancelled. Elapsed: ")) << queued.LogText();

  // A running one is cancelled on the engine thread and completes there.
  EXPECT_EQ(lib_.cancel(1), 0);
  ASSERT_TRUE(done_.WaitFor(2, kEventuallyMs));
  const Completions::Entry running = done_.Find(1);
  EXPECT_EQ(running.status, 2);
  EXPECT_EQ(running.message, kCancelled);
  EXPECT_NE(running.thread, std::this_thread::get_id());
  EXPECT_TRUE(Contains(hanging.LogText(), "[host] Cancellation requested.")) << hanging.LogText();
  EXPECT_TRUE(Contains(hanging.OutputJson(), kCancelled)) << hanging.OutputJson();
  EXPECT_FALSE(hanging.HasOutput());

  // The queue goes on in the freed slot.
  ASSERT_TRUE(done_.WaitFor(3, kEventuallyMs));
  EXPECT_EQ(done_.Find(3).status, 0);
  EXPECT_TRUE(next.HasOutput());
  // The cancelled queued request never reached a browser: no page, no output JSON.
  EXPECT_EQ(ServerHits("/hello.html"), 1);
  EXPECT_FALSE(queued.HasOutput());
  EXPECT_EQ(queued.OutputJson(), "");
  for (int64_t id : {1, 2, 3}) EXPECT_EQ(done_.CountFor(id), 1);
  ShutdownLeavesNoChromium();
}

// A conversion cancelled while its page is measured lets the page go at once: the
// measurement ends there, with its reason, and the slot serves the next request.
TEST_F(HostTest, ACancellationWhileThePageIsMeasuredLetsItGoAtOnce) {
  Start(1);
  HostRequest shelf(Config("/host/shelf.html"));
  HostRequest next(Config("/hello.html"));
  ASSERT_EQ(shelf.ConvertAsync(lib_, 1, &Completions::Callback, &done_), 0);
  // The 1 px view is read: the page stands in the debugger, measured.
  ASSERT_TRUE(WaitUntil([&] { return Contains(shelf.LogText(), "[PdfClient] 1 px: "); }, kEventuallyMs))
      << shelf.LogText();
  EXPECT_EQ(lib_.cancel(1), 0);
  ASSERT_TRUE(done_.WaitFor(1, kEventuallyMs));
  EXPECT_EQ(done_.Find(1).status, 2);
  const std::string log = shelf.LogText();
  EXPECT_TRUE(Contains(log, "(the conversion ended); its window's is used.")) << log;
  EXPECT_FALSE(Contains(log, "The page was read in")) << log;
  EXPECT_FALSE(shelf.HasOutput());
  ASSERT_EQ(next.Convert(lib_), 0);
  EXPECT_TRUE(next.HasOutput());
  ShutdownLeavesNoChromium();
}

TEST_F(HostTest, ACancellationWhileTheBrowserIsBeingCreatedLeavesNoBrowserOpen) {
  Start(1);
  std::vector<std::unique_ptr<HostRequest>> requests;
  // Cancellations at small delays after queueing hit every stage of a start.
  for (int i = 0; i < 16; ++i) {
    requests.push_back(std::make_unique<HostRequest>(Config("/hello.html")));
    ASSERT_EQ(requests.back()->ConvertAsync(lib_, i, &Completions::Callback, &done_), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(4 * i));
    lib_.cancel(i);
    ASSERT_TRUE(done_.WaitFor(i + 1, kEventuallyMs)) << i << "\n" << requests.back()->LogText();
  }
  for (const auto& e : done_.All()) EXPECT_TRUE(e.status == 2 || e.status == 0) << e.status << " " << e.message;
  EXPECT_TRUE(WaitUntil([] { return ChromiumDescendants("renderer").empty(); }, kEventuallyMs))
      << "a browser outlived its cancelled conversion";
  ShutdownLeavesNoChromium();
}

TEST_F(HostTest, ACancelAfterTheEndOutranksAFailureButNeverASuccess) {
  Start(1);
  int hitSuccess = 0, hitFailure = 0;
  for (int i = 0; i < 10; ++i) {
    // Cancelled as soon as the request's log shows the end (written in the same engine
    // task as the end itself): the PDF saved, or the failure. The request is then
    // clearing its slot.
    const bool fails = i % 2 == 1;
    HostRequest r(Config(fails ? "/status/404" : "/hello.html"));
    const std::string marker = fails ? "ERROR: [PdfClient] " : "[PdfClient] PDF saved to: ";
    ASSERT_EQ(r.ConvertAsync(lib_, i, &Completions::Callback, &done_), 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventuallyMs);
    while (!Contains(r.LogText(), marker) && done_.CountFor(i) == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    const int cancelled = lib_.cancel(i);
    ASSERT_TRUE(done_.WaitFor(i + 1, kEventuallyMs));
    const Completions::Entry e = done_.Find(i);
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
  constexpr int kThreads = 4;
  constexpr int kPerThread = 8;
  std::vector<std::unique_ptr<HostRequest>> requests;
  for (int i = 0; i < kThreads * kPerThread; ++i)
    requests.push_back(std::make_unique<HostRequest>(Config(i % 3 == 0 ? SlowPage(300, "slow") : "/hello.html")));
  std::atomic<int> cancelledFound{0};
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::minstd_rand random(t + 1);
      for (int k = 0; k < kPerThread; ++k) {
        const int id = t * kPerThread + k;
        ASSERT_EQ(requests[id]->ConvertAsync(lib_, id, &Completions::Callback, &done_), 0);
        // Cancel an earlier request of any thread, at a random moment of its life.
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 60));
        if (random() % 2 == 0 && lib_.cancel(random() % (id + 1)) == 0) cancelledFound.fetch_add(1);
      }
    });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(done_.WaitFor(requests.size(), 120000)) << done_.Count();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int cancelled = 0;
  for (size_t id = 0; id < requests.size(); ++id) {
    EXPECT_EQ(done_.CountFor(id), 1) << id;
    const Completions::Entry e = done_.Find(id);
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
  EXPECT_TRUE(WaitUntil([] { return ChromiumDescendants("renderer").empty(); }, kEventuallyMs))
      << "a browser was left open";
  ShutdownLeavesNoChromium();
}

TEST_F(HostTest, TheHostsDeadlineEndsAHungConversionOnceAndTheEngineGoesOn) {
  Start(3);
  HungPair hung(lib_, Config("/hang", kNoNavigationTimeout));
  ASSERT_TRUE(hung.Start(&done_));
  ASSERT_TRUE(WaitUntil([&] { return ServerHits("/hang") == 2; }, kEventuallyMs));

  // The third slot keeps working while two are held.
  for (int i = 0; i < 3; ++i) {
    HostRequest other(Config("/hello.html"));
    EXPECT_EQ(other.Convert(lib_), 0) << other.LogText();
  }

  ASSERT_TRUE(done_.WaitFor(1, kHungDeadlineMs + kEventuallyMs));
  hung.thread.join();
  EXPECT_EQ(done_.Find(1).status, 1);
  EXPECT_EQ(done_.Find(1).message, kTimedOut);
  EXPECT_EQ(hung.blockingStatus, 1);
  EXPECT_EQ(hung.blockingError, kTimedOut);
  EXPECT_TRUE(Contains(hung.async.LogText(),
                       "ERROR: [host] Conversion did not complete within " + std::to_string(kHungDeadlineMs) + " ms."))
      << hung.async.LogText();
  EXPECT_FALSE(hung.async.HasOutput());

  // Exactly once, and the engine, its slots and its loop are still there.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(done_.CountFor(1), 1);
  EXPECT_EQ(lib_.engine_state(), 2);
  HostRequest after(Config("/hello.html"));
  ASSERT_EQ(after.ConvertAsync(lib_, 1, &Completions::Callback, &done_), 0);
  ASSERT_TRUE(done_.WaitFor(2, kEventuallyMs));
  EXPECT_EQ(done_.All().back().status, 0);
  ShutdownLeavesNoChromium();
}

TEST_F(HostTest, ShutdownEndsQueuedRequestsAtOnceAndWaitsForRunningOnes) {
  Start(1);
  HostRequest running(Config(HeldPage("running", "running")));
  HostRequest queued(Config("/hello.html"));
  ASSERT_EQ(running.ConvertAsync(lib_, 1, &Completions::Callback, &done_), 0);
  ASSERT_EQ(queued.ConvertAsync(lib_, 2, &Completions::Callback, &done_), 0);
  ASSERT_TRUE(WaitUntil([&] { return ServerHits("/held") == 1; }, kEventuallyMs));

  // The running page answers only once shutdown has begun: when the queued request has ended.
  std::jthread release([this] {
    if (done_.WaitFor(1, kEventuallyMs)) server_.Release("running");
  });
  ShutdownLeavesNoChromium();
  release.join();
  const std::vector<Completions::Entry> all = done_.All();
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
  EXPECT_EQ(running.ConvertAsync(lib_, 3, &Completions::Callback, &done_), 1);
}

TEST_F(HostTest, ShutdownLeavesNoCallerOfAHungConversionWaiting) {
  Start(2);
  HungPair hung(lib_, Config("/hang", kNoNavigationTimeout));
  ASSERT_TRUE(hung.Start(&done_));
  ASSERT_TRUE(WaitUntil([&] { return ServerHits("/hang") == 2; }, kEventuallyMs));
  // Queued behind the two: shutdown ends it first thing, which tells the late caller below.
  HostRequest queued(Config("/hello.html"));
  ASSERT_EQ(queued.ConvertAsync(lib_, 2, &Completions::Callback, &done_), 0);

  // A request submitted while shutdown waits is refused.
  int lateResult = -1;
  std::string lateError;
  std::jthread late([&] {
    if (!done_.WaitFor(1, kEventuallyMs)) return;
    HostRequest r(Config("/hello.html"));
    lateResult = r.ConvertAsync(lib_, 9, &Completions::Callback, &done_);
    lateError = lib_.engine_last_error();
  });
  const auto start = std::chrono::steady_clock::now();
  ShutdownLeavesNoChromium();
  const int64_t took = MsSince(start);
  late.join();
  hung.thread.join();
  EXPECT_GE(took, 29000) << "shutdown waits up to 30 s for running requests";
  EXPECT_LT(took, 75000) << "and then ends them, long before their own deadline";
  EXPECT_EQ(lateResult, 1);
  EXPECT_EQ(lateError, kShuttingDown);
  ASSERT_EQ(done_.Count(), 2u);
  EXPECT_EQ(done_.All()[0].id, 2);
  for (int64_t id : {1, 2}) {
    EXPECT_EQ(done_.Find(id).status, 1) << id;
    EXPECT_EQ(done_.Find(id).message, kShuttingDown) << id;
  }
  EXPECT_EQ(hung.blockingStatus, 1);
  EXPECT_EQ(hung.blockingError, kShuttingDown);
  EXPECT_EQ(ServerHits("/hello.html"), 0);
}

}  // namespace
