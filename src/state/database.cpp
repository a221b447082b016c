/*
 * Ties the connection pool to the application's life: it is opened on the configured file, handed
 * to the managed state, and at exit checkpointed and closed through that same state.
 */
#include "state/database.h"

#include "db/instance_lock.h"
#include "utils/paths.h"

namespace lorvo::state {

Result<std::shared_ptr<RadoroVazDatabase>, db::Error> open_database(db::PoolOptions options) {
  auto pool = db::Pool::open(std::move(options));
  if (!pool) return fail(std::move(pool).error());
  return std::make_shared<RadoroVazDatabase>(std::move(*pool));
}

Status open_and_manage_database(framework::AppHandle& app) {
  auto url = system::paths::database_url();
  if (!url) return fail(url.error());
  auto path = db::path_from_url(*url);
  // Normally taken by the health guard already; held for the process's life.
  (void)db::hold_database_lock(path);
  auto database = open_database(db::PoolOptions::for_file(path));
  if (!database) return fail(database.error().to_string());
  // Registered only once the pool is open; after a failure above, checkpoint_on_exit finds no
  // state and answers kNoDatabase.
  app.state().manage(std::move(*database));
  return {};
}

}  // namespace lorvo::state

namespace lorvo::db::health {

CheckpointOutcome checkpoint_on_exit(framework::AppHandle& app) {
  auto database = app.state().get<state::RadoroVazDatabase>();
  if (!database) return CheckpointOutcome::kNoDatabase;
  auto pool = database->pool();
  // The checkpoint works on the pool, so it must precede close(), which affects every holder of
  // this shared pool.
  auto outcome = checkpoint_pool(*pool);
  pool->close();
  return outcome;
}

}  // namespace lorvo::db::health
