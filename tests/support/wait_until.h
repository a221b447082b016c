// Waiting in a test for a state instead of for a time: `done` is polled
// until it holds or `limit` passes.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace lorvo::testing {

inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace lorvo::testing
