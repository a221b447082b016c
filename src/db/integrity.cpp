#include "db/integrity.h"

#include "db/connection.h"

namespace lorvo::db {

IntegrityProbe probe_integrity(const std::filesystem::path& path,
                               std::chrono::milliseconds busy_timeout) {
  using S = IntegrityProbe::Status;
  ConnectionOptions options;
  options.read_only = true;
  options.create_if_missing = false;
  options.statement_cache_capacity = 1;
  options.busy_timeout = busy_timeout;
  auto conn = Connection::open(path, options);
  if (!conn)
    return {conn.error().is_corruption() ? S::kDamaged : S::kUnavailable, conn.error().to_string(),
            true};
  // Only the first row counts: one "ok", or one row per problem found.
  auto row = (*conn)->fetch_one("PRAGMA quick_check");
  if (!row)
    return {row.error().is_corruption() ? S::kDamaged : S::kUnavailable, row.error().to_string(),
            true};
  auto text = row->get<std::string>(0);
  if (!text) return {S::kDamaged, text.error().to_string(), true};
  if (*text == "ok") return {S::kOk, *text, false};
  return {S::kDamaged, *text, false};
}

}  // namespace lorvo::db
