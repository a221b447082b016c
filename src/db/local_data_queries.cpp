#include "db/local_data_queries.h"

#include <string>

namespace lorvo::db::local_data_queries {

DbStatus clear_local_tables(Pool& pool) {
  auto conn = pool.acquire();
  if (!conn) return fail(std::move(conn).error());
  auto tx = (*conn)->begin_immediate();
  if (!tx) return fail(std::move(tx).error());
  for (std::string_view table : kClearedTables) {
    // The name comes from the fixed list above, never from outside input.
    if (auto done = (*conn)->execute("DELETE FROM " + std::string(table)); !done)
      return fail(std::move(done).error());
  }
  return tx->commit();
}

DbStatus vacuum(Pool& pool) {
  auto done = pool.execute("VACUUM");
  if (!done) return fail(std::move(done).error());
  return {};
}

}  // namespace lorvo::db::local_data_queries
