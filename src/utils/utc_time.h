// Times written as text for records and the remote protocol: RFC 3339 in
// UTC with the shortest fraction (none, milliseconds, microseconds or
// nanoseconds) that keeps the time exact, and "+00:00" as the offset:
// "2024-05-01T12:00:00+00:00", "2024-05-01T12:00:00.250+00:00".
#pragma once

#include <chrono>
#include <string>

namespace lorvo::utils {

std::string rfc3339_utc(std::chrono::system_clock::time_point time);
std::string rfc3339_utc_now();

}  // namespace lorvo::utils
