// How many CPUs this process may run on. A process pinned to a few cores
// (taskset, a cgroup's cpuset, a container) still sees every core of the
// machine in std::thread::hardware_concurrency(); pools sized by that run
// more threads than cores and make each other wait.
#pragma once

namespace lorvo::utils {

// The CPUs in the calling thread's affinity mask; hardware_concurrency()
// when the mask cannot be read; never less than 1.
unsigned usable_cpu_count();

}  // namespace lorvo::utils
