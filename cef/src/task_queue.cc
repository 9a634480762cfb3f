/*
 * Runs posted closures on one thread. Post and PostDelayed add work under mu_ and wake the runner
 * through cv_. Run and RunPending move due timers into the FIFO and run each task with the lock
 * released, and Close drops all queued work and ends the loop. TaskThread runs its queue on its
 * own thread, and its Stop closes the queue, dropping pending tasks, before joining.
 */
#include "cef/src/task_queue.h"

namespace cefimpl {

bool TaskQueue::Post(Task task) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return false;
    tasks_.push_back(std::move(task));
  }
  cv_.notify_one();
  return true;
}

bool TaskQueue::PostDelayed(Task task, int64_t delay_ms) {
  if (delay_ms <= 0) return Post(std::move(task));
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return false;
    // seq_ breaks ties, so timers with the same due time run in the order they were posted.
    timers_.push(Timer{Clock::now() + std::chrono::milliseconds(delay_ms), seq_++, std::move(task)});
  }
  cv_.notify_one();
  return true;
}

bool TaskQueue::TakeDueLocked(Clock::time_point now, Clock::time_point* next) {
  while (!timers_.empty() && timers_.top().due <= now) {
    // priority_queue::top is const; the task is moved out before pop.
    tasks_.push_back(std::move(const_cast<Timer&>(timers_.top()).task));
    timers_.pop();
  }
  if (timers_.empty()) return false;
  *next = timers_.top().due;
  return true;
}

void TaskQueue::Run() {
  owner_ = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(mu_);
  while (!quit_ && !closed_) {
    Clock::time_point next;
    bool has_timer = TakeDueLocked(Clock::now(), &next);
    if (!tasks_.empty()) {
      Task t = std::move(tasks_.front());
      tasks_.pop_front();
      // The lock is released while the task runs, so the task can post to this queue without
      // deadlocking.
      lock.unlock();
      t();
      t = nullptr;  // captures die outside the lock
      lock.lock();
      continue;
    }
    if (has_timer)
      cv_.wait_until(lock, next);
    else
      cv_.wait(lock);
  }
  // Cleared so that a later Run call loops again.
  quit_ = false;
}

void TaskQueue::RunPending() {
  std::unique_lock<std::mutex> lock(mu_);
  Clock::time_point next;
  TakeDueLocked(Clock::now(), &next);
  // Only the tasks queued now run; tasks they post wait for a later call.
  size_t n = tasks_.size();
  while (n-- > 0 && !tasks_.empty() && !closed_) {
    Task t = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    t();
    t = nullptr;
    lock.lock();
  }
}

void TaskQueue::Quit() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
  }
  cv_.notify_all();
}

void TaskQueue::Close() {
  std::deque<Task> dropped;
  std::vector<Task> dropped_timers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    dropped.swap(tasks_);
    while (!timers_.empty()) {
      dropped_timers.push_back(std::move(const_cast<Timer&>(timers_.top()).task));
      timers_.pop();
    }
  }
  cv_.notify_all();
}

void TaskQueue::Reopen() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = false;
  quit_ = false;
}

void TaskThread::Start() {
  queue_.Reopen();
  thread_ = std::thread([this] { queue_.Run(); });
  queue_.SetOwner(thread_.get_id());
}

void TaskThread::Stop() {
  queue_.Close();
  if (thread_.joinable()) {
    // A thread cannot join itself, so Stop called from one of its own tasks detaches it instead.
    // Run still ends after that task because closed_ is set.
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
}

}  // namespace cefimpl
