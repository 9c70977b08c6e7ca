#pragma once
// The pool on which command bodies run their slow work: a thread is added
// whenever every thread is busy, since each engine or installer run holds one
// for its whole length and a job must never wait for another to finish.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/failure.hpp"

namespace larkvane::desktop {

class WorkerPool {
 public:
  WorkerPool() = default;
  // Waits for every task posted so far.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> task);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// Tasks that must run one at a time and in the order they were posted, on the
// pool's threads; no thread waits while the strand is empty.
class Strand {
 public:
  void post(WorkerPool& pool, std::function<void()> task);

 private:
  void drain();

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool draining_ = false;
};

// Runs slow work of a command body. A Failure passes through as the body's error
// text; any other exception is a failed task and becomes "the task failed: ...".
template <typename Work>
auto blocking(Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const Failure&) {
    throw;
  } catch (const std::exception& failure) {
    throw Failure(std::string("the task failed: ") + failure.what());
  } catch (...) {
    throw Failure("the task failed");
  }
}

}  // namespace larkvane::desktop
