/*
 * Runs posted tasks on threads that are added on demand and kept until the pool is destroyed. A
 * Strand puts its own queue on top: it occupies one pool task, which drains that queue in order.
 */
#include "core/worker_pool.hpp"

#include <utility>

namespace larkvane::desktop {

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void WorkerPool::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  // A notified thread stays in idle_ until it wakes, so the queue length is compared, not zero:
  // with one idle thread and one task still queued, a second post makes 2 > 1 and starts a thread.
  if (tasks_.size() > idle_)
    threads_.emplace_back([this] { work(); });
  else
    wake_.notify_one();
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    --idle_;
    // Reached with an empty queue only when stopping, so tasks still queued at destruction are run
    // first.
    if (tasks_.empty()) return;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      // Command tasks answer their own failures; nothing may end the worker.
    }
    lock.lock();
  }
}

void Strand::post(WorkerPool& pool, std::function<void()> task) {
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    // Only the post that finds no drain under way schedules one; drain clears the flag under the
    // same lock that showed the queue empty, so no task is left behind.
    start = !std::exchange(draining_, true);
  }
  if (start) pool.post([this] { drain(); });
}

void Strand::drain() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) {
        draining_ = false;
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    try {
      task();
    } catch (...) {
      // As on the pool itself: tasks answer their own failures.
    }
  }
}

}  // namespace larkvane::desktop
