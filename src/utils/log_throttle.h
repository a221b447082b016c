// Limits bursts of error records from the web-view layer: at most 20 per fixed
// window of 1000 ms. Lock-free; every other record passes untouched.
#pragma once

#include <cstdint>
#include <string_view>

#include "utils/logging.h"

namespace lorvo::system::log_throttle {

inline constexpr uint32_t kMaxPerWindow = 20;
inline constexpr uint64_t kWindowMs = 1000;

// The web-view layer's own targets: the framework's web-view binding and the
// WebKit library's messages as the framework forwards them.
inline constexpr std::string_view kWebViewBindingTarget = "desktop_lib::framework::webview";
inline constexpr std::string_view kWebKitTarget = "webkit";

bool is_throttled_target(std::string_view target);

// True keeps the record. `now_ms` is milliseconds since the Unix epoch.
bool allow_log_at(logging::Level level, std::string_view target, uint64_t now_ms);
bool allow_log(logging::Level level, std::string_view target);

// Clears the window; for tests.
void reset_for_tests();

}  // namespace lorvo::system::log_throttle
