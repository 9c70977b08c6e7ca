#pragma once
// Work spread over the CPUs this process may use. Callers split their work into
// a fixed number of bands that does not depend on the CPU count and combine the
// bands' partial results in band order, so that one CPU and many give the same
// bytes.

#include <cstddef>
#include <functional>

namespace larkvane {

// The CPUs in this process's affinity mask (so `taskset -c 0` gives 1), at least 1.
int usable_cpus();

// Runs task(i) for every i in [0, count) on up to `threads` threads (the calling
// thread among them; 0 means usable_cpus()) and returns when every task is done.
// Tasks are taken in rising order. After a task throws no new task starts; once
// every thread has ended, the failure of the lowest failing index is rethrown.
void parallel_for(std::size_t count, const std::function<void(std::size_t)>& task, int threads = 0);

}  // namespace larkvane
