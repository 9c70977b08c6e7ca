/*
 * Keeps the table of jobs and hands out a limited number of turns to run an engine. A job asks
 * with take_turn and gives its turn back with end_turn, which passes it to the first in the queue.
 * The `start` and `dropped` callbacks run after the table's mutex is released, so they may call
 * back into Jobs. Slots are cancelled while that mutex is held, so JobSlot must not call into
 * Jobs.
 */
#include "core/jobs.hpp"

#include <sched.h>

#include <algorithm>

#include "base/uuid.hpp"
#include "core/failure.hpp"

namespace larkvane::desktop {

void JobSlot::cancel() {
  cancelled_.store(true);
  std::lock_guard lock(mutex_);
  if (group_) group_->kill();
}

void JobSlot::store_group(GroupRef group) {
  {
    std::lock_guard lock(mutex_);
    group_ = std::move(group);
  }
  if (cancelled_.load()) {
    std::lock_guard lock(mutex_);
    if (group_) group_->kill();
  }
}

// Leaves the slot empty, so a later cancel only sets the flag and kills nothing.
GroupRef JobSlot::take_group() {
  std::lock_guard lock(mutex_);
  return std::exchange(group_, nullptr);
}

std::size_t default_running_limit() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // If the CPU set can't be read, one CPU is assumed. The limit is 2 for up to 5 CPUs and 8 for
  // 16.
  const int cpus = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return std::max<std::size_t>(2, static_cast<std::size_t>(cpus) / 2);
}

bool Jobs::insert(const std::string& job, SlotRef slot) {
  std::lock_guard lock(mutex_);
  return slots_.emplace(job, std::move(slot)).second;
}

void Jobs::remove(const std::string& job) {
  std::lock_guard lock(mutex_);
  slots_.erase(job);
}

// The caller shares ownership, so the slot stays valid even if the job is removed meanwhile.
SlotRef Jobs::find(const std::string& job) {
  std::lock_guard lock(mutex_);
  const auto it = slots_.find(job);
  return it == slots_.end() ? nullptr : it->second;
}

bool Jobs::empty() {
  std::lock_guard lock(mutex_);
  return slots_.empty();
}

void Jobs::take_turn(const SlotRef& slot, std::function<void()> start, std::function<void()> dropped) {
  enum { Start, Drop, Wait } next = Wait;
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      slot->cancel();
      next = Drop;
    } else if (running_ < running_limit_) {
      // Cancelled already or not, it starts: a cancel is then seen the way a
      // running job's is, its engine killed as soon as it starts.
      ++running_;
      next = Start;
    } else if (slot->cancelled()) {
      next = Drop;
    } else {
      waiting_.push_back({slot, std::move(start), std::move(dropped)});
    }
  }
  if (next == Start) start();
  if (next == Drop) dropped();
}

// Only for a caller that holds a turn: running_ is unsigned and would wrap below zero. When a job
// is waiting the count stays as it is, because the turn changes hands.
void Jobs::end_turn() {
  std::function<void()> start;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
      --running_;
      return;
    }
    start = std::move(waiting_.front().start);
    waiting_.pop_front();
  }
  start();
}

// The caller must hold mutex_. An empty result means that the job is not waiting.
std::function<void()> Jobs::leave_queue(const SlotRef& slot) {
  const auto it = std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.slot == slot; });
  if (it == waiting_.end()) return nullptr;
  std::function<void()> dropped = std::move(it->dropped);
  waiting_.erase(it);
  return dropped;
}

void Jobs::cancel(const std::string& job) {
  const SlotRef slot = find(job);
  if (!slot) return;
  // The flag is set before the queue is searched. In the other order, a job could join the queue
  // in between and wait there although it is cancelled.
  slot->cancel();
  std::function<void()> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped = leave_queue(slot);
  }
  if (dropped) dropped();
}

void Jobs::kill_all() {
  std::deque<Waiting> left;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (auto& [job, slot] : slots_) slot->cancel();
    // Emptying the queue under the lock keeps a concurrent cancel from calling the same `dropped`
    // again.
    left.swap(waiting_);
  }
  for (Waiting& waiting : left) waiting.dropped();
}

void cancel(Jobs& jobs, const std::string& job) {
  if (!lowercase_uuid(job)) throw Failure("invalid job id");
  jobs.cancel(job);
}

}  // namespace larkvane::desktop
