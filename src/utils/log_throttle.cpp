/*
 * Counts error records of the two web-view targets in one shared fixed window and refuses those
 * past the limit. allow_log reads the system clock and passes the time to allow_log_at, which
 * holds the whole decision and can be run with any time.
 */
#include "utils/log_throttle.h"

#include <atomic>
#include <chrono>

namespace lorvo::system::log_throttle {
namespace {

std::atomic<uint64_t> g_window_start_ms{0};
std::atomic<uint32_t> g_in_window_count{0};

uint64_t now_since_epoch_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace

bool is_throttled_target(std::string_view target) {
  return target == kWebViewBindingTarget || target == kWebKitTarget;
}

bool allow_log_at(logging::Level level, std::string_view target, uint64_t now_ms) {
  if (level != logging::Level::kError) return true;
  if (!is_throttled_target(target)) return true;
  uint64_t start = g_window_start_ms.load(std::memory_order_relaxed);
  // A clock reading at or before the window's start gives 0 rather than a wrapped unsigned
  // difference.
  uint64_t elapsed = now_ms > start ? now_ms - start : 0;
  if (elapsed < kWindowMs) {
    // fetch_add returns the count before this record: the record that opened the window stored 1,
    // so 1 to 19 pass, and the twenty-first record gets 20 and is refused.
    return g_in_window_count.fetch_add(1, std::memory_order_relaxed) < kMaxPerWindow;
  }
  g_window_start_ms.store(now_ms, std::memory_order_relaxed);
  g_in_window_count.store(1, std::memory_order_relaxed);
  return true;
}

bool allow_log(logging::Level level, std::string_view target) {
  return allow_log_at(level, target, now_since_epoch_ms());
}

void reset_for_tests() {
  g_window_start_ms.store(0, std::memory_order_relaxed);
  g_in_window_count.store(0, std::memory_order_relaxed);
}

}  // namespace lorvo::system::log_throttle
