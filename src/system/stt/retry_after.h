// The wait a rate-limited answer asks for, read from its message text
// ("Please try again in 7.66s.", "try again in 1m2.5s").
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lorvo::system::stt {

inline constexpr double kRetryCapSeconds = 30;

// Seconds, or none when the text names no wait this parser understands.
std::optional<double> parse_groq_retry_after(std::string_view body);

// The wait before the one retry: (hint + 0.5 s) in whole milliseconds.
uint64_t retry_delay_ms(double hint_seconds);

}  // namespace lorvo::system::stt
