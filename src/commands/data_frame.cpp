#include "commands/data_frame.h"

#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "state/database.h"

namespace lorvo::commands {

Result<std::shared_ptr<db::Pool>> database_pool(const Context& ctx) {
  auto database = ctx.state<state::RadoroVazDatabase>("database");
  if (!database) return fail(std::move(database).error());
  return (*database)->pool();
}

Result<int64_t> timestamp_millis_at(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  auto since = now.time_since_epoch();
  if (since < system_clock::duration::zero())
    return fail("second time provided was later than self");
  auto seconds = duration_cast<std::chrono::seconds>(since);
  auto millis = duration_cast<milliseconds>(since - seconds);
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  if (seconds.count() > (kMax - millis.count()) / 1000) return kMax;
  return static_cast<int64_t>(seconds.count()) * 1000 + millis.count();
}

Result<int64_t> current_timestamp_millis() {
  return timestamp_millis_at(std::chrono::system_clock::now());
}

std::string rfc3339_utc(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  auto since = time.time_since_epoch();
  auto seconds = floor<std::chrono::seconds>(since);
  auto nanos = duration_cast<nanoseconds>(since - seconds).count();
  std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm utc{};
  gmtime_r(&t, &utc);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", utc.tm_year + 1900,
                                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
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

}  // namespace lorvo::commands
