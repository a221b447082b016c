/*
 * Stamps edges and keeps the newest stamp per action, so late arrivals can be told apart.
 */
#include "domain/hotkey_edge_order.h"

#include <time.h>

namespace lorvo::domain::keyboard {

uint64_t monotonic_stamp_now() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

bool HotkeyEdgeOrder::admit(const std::string& action, uint64_t stamp) {
  auto [it, first] = last_applied_.try_emplace(action, stamp);
  if (first) return true;
  // If a release stamped 150 was applied first, its press stamped 100 is refused here.
  if (stamp <= it->second) return false;
  it->second = stamp;
  return true;
}

}  // namespace lorvo::domain::keyboard
