// A thread's task queue: FIFO tasks plus timers on the monotonic clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace cefimpl {

class TaskQueue {
 public:
  using Task = std::function<void()>;
  using Clock = std::chrono::steady_clock;

  // False once the queue has been closed; the task is dropped.
  bool Post(Task task);
  bool PostDelayed(Task task, int64_t delay_ms);

  // Runs tasks on the calling thread until Quit (which returns after the current task) or Close.
  void Run();
  // Runs the tasks that are due now.
  void RunPending();
  void Quit();
  // Refuses further tasks and wakes the runner; queued tasks are dropped (their
  // captures are released on the closing thread).
  void Close();
  // Re-opens a closed queue, for a layer that is initialised again.
  void Reopen();

  bool RunsOnCurrentThread() const { return owner_.load() == std::this_thread::get_id(); }
  void SetOwner(std::thread::id id) { owner_ = id; }

 private:
  struct Timer {
    Clock::time_point due;
    uint64_t seq;
    Task task;
    bool operator>(const Timer& o) const { return due != o.due ? due > o.due : seq > o.seq; }
  };
  // Moves due timers to the FIFO; returns the time of the next timer, if any.
  bool TakeDueLocked(Clock::time_point now, Clock::time_point* next);

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> tasks_;
  std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> timers_;
  uint64_t seq_ = 0;
  bool quit_ = false;
  bool closed_ = false;
  std::atomic<std::thread::id> owner_{};
};

// A thread that runs its own TaskQueue.
class TaskThread {
 public:
  void Start();
  // Closes the queue and joins the thread.
  void Stop();
  TaskQueue& queue() { return queue_; }

 private:
  TaskQueue queue_;
  std::thread thread_;
};

}  // namespace cefimpl
