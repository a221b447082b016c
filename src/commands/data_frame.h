// What every data command shares: the connection pool taken from managed
// state (looked up after the arguments were read, under the parameter name
// "database"), records written as JSON arrays, and the clocks that stamp new
// rows. Database errors become their display text unchanged.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/pool.h"
#include "framework/dispatcher.h"
#include "utils/result.h"

namespace lorvo::commands {

// The pool of `RadoroVazDatabase`, or the dispatcher's missing-state text.
Result<std::shared_ptr<db::Pool>> database_pool(const Context& ctx);

// A data command that reads the record under `key`, runs one writing
// statement with it and replies the record as received.
template <class Record, db::DbStatus (*Write)(db::Pool&, const Record&)>
SyncHandler write_record(const char* key) {
  return [key](Context& ctx) -> Result<json> {
    auto record = ctx.arg<Record>(key);
    if (!record) return fail(record.error());
    auto pool = database_pool(ctx);
    if (!pool) return fail(pool.error());
    if (auto done = Write(**pool, *record); !done) return fail(done.error().to_string());
    return to_json(*record);
  };
}

template <class T>
json json_array(const std::vector<T>& records) {
  json out = json::array();
  for (const auto& record : records) out.push_back(to_json(record));
  return out;
}

// Milliseconds since the Unix epoch: whole seconds times 1000 plus the whole
// milliseconds of the rest, saturating at the largest signed 64-bit value;
// a time before the epoch is the clock error.
Result<int64_t> current_timestamp_millis();
Result<int64_t> timestamp_millis_at(std::chrono::system_clock::time_point now);

}  // namespace lorvo::commands
