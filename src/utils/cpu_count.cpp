/*
 * Counts the bits of the scheduler's affinity mask, with the hardware thread count as the
 * fallback.
 */
#include "utils/cpu_count.h"

#include <sched.h>

#include <thread>

namespace lorvo::utils {

unsigned usable_cpu_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  unsigned all = std::thread::hardware_concurrency();
  // hardware_concurrency() may return 0 when the count is unknown.
  return all > 0 ? all : 1;
}

}  // namespace lorvo::utils
