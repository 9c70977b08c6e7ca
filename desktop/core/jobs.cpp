#include "core/jobs.hpp"

#include "core/failure.hpp"

namespace larkvane::desktop {

bool valid_job_id(const std::string& text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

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

GroupRef JobSlot::take_group() {
  std::lock_guard lock(mutex_);
  return std::exchange(group_, nullptr);
}

bool Jobs::insert(const std::string& job, SlotRef slot) {
  std::lock_guard lock(mutex_);
  return slots_.emplace(job, std::move(slot)).second;
}

void Jobs::remove(const std::string& job) {
  std::lock_guard lock(mutex_);
  slots_.erase(job);
}

SlotRef Jobs::find(const std::string& job) {
  std::lock_guard lock(mutex_);
  const auto it = slots_.find(job);
  return it == slots_.end() ? nullptr : it->second;
}

bool Jobs::empty() {
  std::lock_guard lock(mutex_);
  return slots_.empty();
}

void Jobs::kill_all() {
  std::lock_guard lock(mutex_);
  for (auto& [job, slot] : slots_) slot->cancel();
}

void cancel(Jobs& jobs, const std::string& job) {
  if (!valid_job_id(job)) throw Failure("invalid job id");
  if (SlotRef slot = jobs.find(job)) slot->cancel();
}

}  // namespace larkvane::desktop
