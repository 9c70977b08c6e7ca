#pragma once
// The table of running protect jobs, so that a job can be cancelled while its
// engine works and every job stopped when the application ends.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/process.hpp"

namespace larkvane::desktop {

// A 36-byte lowercase UUID text (any version): "-" at 8, 13, 18 and 23, 0-9 or a-f elsewhere.
bool valid_job_id(const std::string& text);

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

class Jobs {
 public:
  // False when the id is already running.
  bool insert(const std::string& job, SlotRef slot);
  void remove(const std::string& job);
  SlotRef find(const std::string& job);
  bool empty();
  // Cancels every running job (at application exit); the entries stay until
  // each job's own call removes them.
  void kill_all();

 private:
  std::mutex mutex_;
  std::map<std::string, SlotRef> slots_;
};

// The `cancel` command: null for any well-formed id, running or not.
void cancel(Jobs& jobs, const std::string& job);

}  // namespace larkvane::desktop
