// `RadoroVazDatabase`: the managed state that holds the application's SQLite
// connection pool for the application's lifetime. Setup opens it after the
// migrations have run on their own connection, so a half-migrated file is
// never served; every data command takes the pool from here:
//
//   table.add_async("tone_list", [](commands::Context& ctx) -> Result<commands::json> {
//     auto database = ctx.state<state::RadoroVazDatabase>("database");
//     if (!database) return fail(database.error());
//     auto rows = (*database)->pool()->fetch_all("SELECT ... FROM tones ORDER BY sort_order ASC,
//     created_at ASC"); if (!rows) return fail(rows.error().to_string()); commands::json out =
//     commands::json::array(); for (const auto& row : *rows) {
//       auto tone = db::tone_queries::row_to_tone(row);
//       if (!tone) return fail(tone.error().to_string());  // a list is never returned in part
//       out.push_back(domain::tone::to_json(*tone));
//     }
//     return out;
//   });
//
// add_async runs the handler on the blocking pool, where waiting for a pooled
// connection or for SQLite's busy time-out blocks nobody else.
#pragma once

#include <memory>

#include "db/health.h"
#include "db/pool.h"
#include "framework/app_handle.h"
#include "utils/result.h"

namespace lorvo::state {

class RadoroVazDatabase {
 public:
  explicit RadoroVazDatabase(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}

  // A new reference for the duration of one command.
  std::shared_ptr<db::Pool> pool() const { return pool_; }

 private:
  std::shared_ptr<db::Pool> pool_;
};

// Opens the pool with `options` (its first connection included).
Result<std::shared_ptr<RadoroVazDatabase>, db::Error> open_database(db::PoolOptions options);

// Setup, in this order: reads system::paths::database_url, opens the pool on
// that file with the application's settings (WAL, synchronous FULL, foreign
// keys, 5 s busy time-out, 5 connections, 30 s acquire time-out), blocking
// until its first connection is open, and registers RadoroVazDatabase.
// Fails with the path's or the database's error text.
Status open_and_manage_database(framework::AppHandle& app);

}  // namespace lorvo::state

namespace lorvo::db::health {

// The health guard's exit hook: checkpoints the managed database's pool, then
// closes the pool. Does nothing when the database state was never registered.
CheckpointOutcome checkpoint_on_exit(framework::AppHandle& app);

}  // namespace lorvo::db::health
