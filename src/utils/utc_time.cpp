/*
 * Formats a system clock time as UTC text, splitting it into whole seconds for the calendar fields
 * and the remaining nanoseconds for the fraction.
 */
#include "utils/utc_time.h"

#include <ctime>

#include <fmt/format.h>

namespace lorvo::utils {

std::string rfc3339_utc(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  auto since = time.time_since_epoch();
  // Rounds down, so the remainder is not negative before 1970 either: -0.25 s becomes -1 s and
  // 750000000 ns.
  auto seconds = floor<std::chrono::seconds>(since);
  auto nanos = duration_cast<nanoseconds>(since - seconds).count();
  std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm utc{};
  gmtime_r(&t, &utc);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", utc.tm_year + 1900,
                                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  // 250000000 ns gives ".250" and 250500000 ns gives ".250500".
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0)
      out += fmt::format(".{:03}", nanos / 1'000'000);
    else if (nanos % 1'000 == 0)
      out += fmt::format(".{:06}", nanos / 1'000);
    else
      out += fmt::format(".{:09}", nanos);
  }
  return out + "+00:00";
}

std::string rfc3339_utc_now() {
  return rfc3339_utc(std::chrono::system_clock::now());
}

}  // namespace lorvo::utils
