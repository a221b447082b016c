// What a network listener does when accepting fails for the moment (the
// process ran out of descriptors, the system out of buffers): it pauses,
// doubling the pause while the failures go on, and logs one line when they
// start and one when they are over. The pending connection stays in the
// kernel's queue, so retrying at once would fail at once: without the pause
// the loop would spin and fill the log. A success in between (a descriptor
// came free for one connection) does not end the trouble; only a success
// after a calm of twice the longest pause does.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace lorvo::system {

// Whether a failed accept with this errno value concerns the moment rather
// than the listener itself.
bool accept_may_recover(int error_value);

class AcceptRetry {
 public:
  // `what` opens the log lines ("Agent API", "Remote receiver").
  AcceptRetry(std::string target, std::string what,
              std::chrono::milliseconds first = std::chrono::milliseconds(100),
              std::chrono::milliseconds longest = std::chrono::milliseconds(3200));

  using Clock = std::chrono::steady_clock;

  // One more failure with the system's text; returns the pause before the
  // next attempt.
  std::chrono::milliseconds failed(std::string_view error, Clock::time_point now = Clock::now());
  // An accept succeeded.
  void accepted(Clock::time_point now = Clock::now());

 private:
  std::string target_;
  std::string what_;
  std::chrono::milliseconds first_;
  std::chrono::milliseconds longest_;
  std::chrono::milliseconds delay_{0};
  size_t failures_ = 0;
  Clock::time_point last_failure_{};
};

}  // namespace lorvo::system
