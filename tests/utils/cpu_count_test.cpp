#include "utils/cpu_count.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>
#include <vector>

namespace {

std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  return cpus;
}

// Runs on a thread of its own, pinned to the first `keep` allowed CPUs, so
// the test process itself keeps its mask.
unsigned count_when_pinned_to(const std::vector<int>& cpus, size_t keep) {
  unsigned counted = 0;
  std::thread pinned([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (size_t i = 0; i < keep; ++i) CPU_SET(cpus[i], &set);
    if (sched_setaffinity(0, sizeof(set), &set) != 0) return;
    counted = lorvo::utils::usable_cpu_count();
  });
  pinned.join();
  return counted;
}

TEST(CpuCount, counts_the_cpus_of_the_affinity_mask_not_of_the_machine) {
  auto cpus = allowed_cpus();
  ASSERT_FALSE(cpus.empty());
  EXPECT_EQ(lorvo::utils::usable_cpu_count(), cpus.size());
  EXPECT_EQ(count_when_pinned_to(cpus, 1), 1u);
  if (cpus.size() >= 2) EXPECT_EQ(count_when_pinned_to(cpus, 2), 2u);
}

}  // namespace
