/*
 * Lifts the soft descriptor limit to the lower of the hard limit and the kernel's ceiling, leaving
 * it alone when it is already there.
 */
#include "app/descriptor_limit.h"

#include <fstream>

namespace lorvo::app {
namespace {

// The most descriptors the kernel lets one process have.
rlim_t kernel_ceiling() {
  std::ifstream in("/proc/sys/fs/nr_open");
  unsigned long long value = 0;
  if (in >> value && value > 0) return static_cast<rlim_t>(value);
  return 1048576;
}

}  // namespace

std::optional<DescriptorLimit> raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  DescriptorLimit result{limit.rlim_cur, limit.rlim_cur};
  rlim_t target = limit.rlim_max;
  // A hard limit of 524288 under a ceiling of 1048576 gives 524288; an unlimited one gives the
  // ceiling.
  if (target == RLIM_INFINITY || target > kernel_ceiling()) target = kernel_ceiling();
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= target) return result;
  limit.rlim_cur = target;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  result.now = target;
  return result;
}

}  // namespace lorvo::app
