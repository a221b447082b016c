// Waiting for a program the test started to be in front: its window is the
// active one and the file its program writes exists.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/linux/ewmh_x11.h"

namespace lorvo::testing {

inline bool wait_until_in_front(pid_t pid, const std::filesystem::path& written,
                                std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (platform::x11::active_window_pid().value_or(0) == static_cast<unsigned long>(pid) &&
        std::filesystem::exists(written))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace lorvo::testing
