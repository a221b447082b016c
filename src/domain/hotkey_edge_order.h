// The order of the edges `lorvo --action` delivers. A compositor runs each
// edge of a key binding as a process of its own, and nothing orders those
// processes: a quick tap's release can reach the running instance before
// its press, and a press applied after its own release would start a
// hands-free recording no later edge stops. Each edge is therefore stamped
// with the monotonic clock when its command starts, and an edge stamped
// before the last one applied for the same action is stale and dropped.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace lorvo::domain::keyboard {

// Nanoseconds of the system-wide monotonic clock (CLOCK_MONOTONIC), the
// same in every process of the machine.
uint64_t monotonic_stamp_now();

class HotkeyEdgeOrder {
 public:
  // True when the edge is newer than every edge applied for `action` so far,
  // which it then becomes; false for a stale edge (or the same stamp again).
  bool admit(const std::string& action, uint64_t stamp);

 private:
  std::map<std::string, uint64_t> last_applied_;
};

}  // namespace lorvo::domain::keyboard
