// How long the supervisor waits before starting a keyboard-listener child
// again after one exited: 50 ms, doubling up to 5 s while children keep
// dying, and back to 50 ms once a child had run for a minute. A child that
// crashes at start then costs a few starts a minute instead of twenty a
// second.
#pragma once

#include <algorithm>
#include <chrono>

namespace lorvo::system::keyboard {

class RespawnBackoff {
 public:
  static constexpr std::chrono::milliseconds kFirst{50};
  static constexpr std::chrono::milliseconds kLongest{5000};
  static constexpr std::chrono::seconds kHealthy{60};

  // The wait before the next start, after a child that ran for `lifetime`.
  std::chrono::milliseconds after_exit(std::chrono::steady_clock::duration lifetime) {
    if (lifetime >= kHealthy) next_ = kFirst;
    auto delay = next_;
    next_ = std::min(next_ * 2, kLongest);
    return delay;
  }

 private:
  std::chrono::milliseconds next_ = kFirst;
};

}  // namespace lorvo::system::keyboard
