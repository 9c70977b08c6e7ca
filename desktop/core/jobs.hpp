#pragma once
// The table of running protect jobs, so that a job can be cancelled while its
// engine works and every job stopped when the application ends.

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/child_process.hpp"

namespace larkvane::desktop {

// One running job. cancel() sets the flag before it looks for the group, and the
// job stores its group before it tests the flag, so a cancel at any moment
// either finds the engine or is seen when the engine starts.
class JobSlot {
 public:
  void cancel();
  bool cancelled() const { return cancelled_.load(); }
  // Stores the engine's group; kills it at once when the job is already cancelled.
  void store_group(GroupRef group);
  GroupRef take_group();

 private:
  std::mutex mutex_;
  GroupRef group_;
  std::atomic<bool> cancelled_{false};
};

using SlotRef = std::shared_ptr<JobSlot>;

// How many engines may run jobs at once: half the CPUs this process may use, at
// least 2. Every engine spreads its own work over all of them, so more only
// compete for the same cores and memory.
std::size_t default_running_limit();

// The registered jobs, and the turns to run an engine: at most `running_limit`
// jobs hold one, the others wait for theirs in the order they asked.
class Jobs {
 public:
  explicit Jobs(std::size_t running_limit = default_running_limit()) : running_limit_(running_limit) {}

  // False when the id is already running.
  bool insert(const std::string& job, SlotRef slot);
  void remove(const std::string& job);
  SlotRef find(const std::string& job);
  bool empty();

  // Calls `start` at once when a turn is free, else when one is given back.
  // A job that is cancelled before its turn comes never starts: `dropped` is
  // called instead, by the cancel. Exactly one of the two is called.
  void take_turn(const SlotRef& slot, std::function<void()> start, std::function<void()> dropped);
  // Gives a turn back; the first waiting job gets it.
  void end_turn();

  // The `cancel` command's work: the job stops, or leaves the queue.
  void cancel(const std::string& job);
  // Cancels every running job and drops every waiting one (at application
  // exit), and any job that asks for a turn later; the entries stay until each
  // job's own call removes them.
  void kill_all();

 private:
  struct Waiting {
    SlotRef slot;
    std::function<void()> start;
    std::function<void()> dropped;
  };
  std::function<void()> leave_queue(const SlotRef& slot);

  std::mutex mutex_;
  std::map<std::string, SlotRef> slots_;
  const std::size_t running_limit_;
  std::size_t running_ = 0;
  std::deque<Waiting> waiting_;
  bool closed_ = false;
};

// The `cancel` command: null for any well-formed id, running, waiting or not.
void cancel(Jobs& jobs, const std::string& job);

}  // namespace larkvane::desktop
