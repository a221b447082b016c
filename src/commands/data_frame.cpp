/*
 * Gives command handlers the shared database pool and the current time in milliseconds since 1970,
 * reporting failure through Result.
 */
#include "commands/data_frame.h"

#include <limits>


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
  // A clock set before 1970 gives an error, not a negative timestamp.
  if (since < system_clock::duration::zero())
    return fail("second time provided was later than self");
  auto seconds = duration_cast<std::chrono::seconds>(since);
  auto millis = duration_cast<milliseconds>(since - seconds);
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Tested before multiplying, so a huge time is capped instead of overflowing. Normally 1.234 s
  // splits into 1 and 234 and gives 1234.
  if (seconds.count() > (kMax - millis.count()) / 1000) return kMax;
  return static_cast<int64_t>(seconds.count()) * 1000 + millis.count();
}

Result<int64_t> current_timestamp_millis() {
  return timestamp_millis_at(std::chrono::system_clock::now());
}

}  // namespace lorvo::commands
