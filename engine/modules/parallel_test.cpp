/*
 * Checks that the CPU count follows the calling thread's affinity mask, and that the task runner
 * runs each index exactly once and reports the lowest failing one at several thread counts.
 */
#include "modules/parallel.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace larkvane {
namespace {

TEST(UsableCpus, FollowsTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(usable_cpus(), CPU_COUNT(&saved));

  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  // A non-fatal check, so a mismatch still reaches the next line, which restores the saved mask
  // for later tests.
  EXPECT_EQ(usable_cpus(), 1);
  ASSERT_EQ(::sched_setaffinity(0, sizeof saved, &saved), 0);
}

TEST(ParallelFor, RunsEveryTaskOnceWhateverTheThreadCount) {
  for (int threads : {1, 2, 7, 64}) {
    std::vector<std::atomic<int>> runs(1000);
    parallel_for(runs.size(), [&](std::size_t i) { ++runs[i]; }, threads);
    for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i], 1) << "task " << i << ", threads " << threads;
  }
  // An empty range has to return early: min(wanted, 0) - 1 would wrap to a huge helper count.
  parallel_for(0, [](std::size_t) { FAIL() << "no task to run"; });
}

TEST(ParallelFor, RethrowsTheLowestFailure) {
  for (int threads : {1, 4}) {
    try {
      parallel_for(
          100,
          [](std::size_t i) {
            // Index 3 is taken before 50 and a taken task still runs, so 3 wins even if 50 throws
            // first; on one thread 50 never starts.
            if (i == 3 || i == 50) throw std::runtime_error("task " + std::to_string(i));
          },
          threads);
      FAIL() << "no failure, threads " << threads;
    } catch (const std::runtime_error& failure) {
      EXPECT_STREQ(failure.what(), "task 3") << "threads " << threads;
    }
  }
}

}  // namespace
}  // namespace larkvane
