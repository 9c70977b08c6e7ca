#include "modules/parallel.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace larkvane {

int usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return int(std::max(1u, std::thread::hardware_concurrency()));
}

void parallel_for(std::size_t count, const std::function<void(std::size_t)>& task, int threads) {
  if (count == 0) return;
  const std::size_t wanted = std::size_t(threads > 0 ? threads : usable_cpus());
  const std::size_t helpers = std::min(wanted, count) - 1;

  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::size_t failed_at = count;
  std::exception_ptr failure;
  const auto work = [&] {
    // A task once taken always runs, so every index below a failing one runs too.
    while (!stop) {
      const std::size_t i = next++;
      if (i >= count) return;
      try {
        task(i);
      } catch (...) {
        std::lock_guard guard(lock);
        if (i < failed_at) {
          failed_at = i;
          failure = std::current_exception();
        }
        stop = true;
      }
    }
  };
  {
    std::vector<std::jthread> pool;
    pool.reserve(helpers);
    try {
      for (std::size_t t = 0; t < helpers; ++t) pool.emplace_back(work);
    } catch (...) {
      // Fewer threads than asked for: the ones that started and this one finish the work.
    }
    work();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace larkvane
