// What this build is: the version constant and the target it was compiled
// for, as the start-up banner and the diagnostics name them.
#pragma once

#include <string_view>

namespace lorvo::utils::build_info {

inline constexpr std::string_view kVersion = LORVO_VERSION;
inline constexpr std::string_view kOs = "linux";
inline constexpr std::string_view kFamily = "unix";

constexpr std::string_view target_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

}  // namespace lorvo::utils::build_info
