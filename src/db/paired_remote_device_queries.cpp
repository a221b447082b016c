/*
 * Stores and loads paired devices, with the shared secret sealed in the table and plain in the
 * domain object. The upsert takes its values from paired_remote_device_params, which seals; both
 * reads go through row_to_paired_remote_device, which unseals and finds columns by name. The
 * lookup by id tolerates an unreadable last_seen_at or last_known_address, while the list rejects
 * it. A secret that cannot be unsealed fails either read.
 */
#include "db/paired_remote_device_queries.h"

#include "db/query_results.h"
#include "db/row_read.h"
#include "utils/key_protection.h"

namespace lorvo::db::paired_remote_device_queries {

DbResult<domain::paired_remote_device::PairedRemoteDevice> row_to_paired_remote_device(
    const Row& row, OptionalColumns optional) {
  domain::paired_remote_device::PairedRemoteDevice d;
  std::string stored_secret;
  // These six columns are required in both modes. The secret goes into a local first, so the
  // sealed text never lands in the returned device.
  auto read = first_failure({read_into(row, "id", d.id), read_into(row, "name", d.name),
                             read_into(row, "platform", d.platform), read_into(row, "role", d.role),
                             read_into(row, "shared_secret", stored_secret),
                             read_into(row, "paired_at", d.paired_at)});
  if (!read) return fail(std::move(read).error());
  if (optional == OptionalColumns::kLenient) {
    d.last_seen_at = row.get_or<std::optional<std::string>>("last_seen_at", std::nullopt);
    d.last_known_address =
        row.get_or<std::optional<std::string>>("last_known_address", std::nullopt);
  } else {
    auto more = first_failure({read_into(row, "last_seen_at", d.last_seen_at),
                               read_into(row, "last_known_address", d.last_known_address)});
    if (!more) return fail(std::move(more).error());
  }
  // In both modes an unreadable value means not trusted, so a damaged cell cannot grant trust.
  d.trusted = row.get_or<bool>("trusted", false);
  auto secret = system::crypto::unseal_secret(stored_secret);
  // An unsealing failure is reported as a decode error of the column, so callers see it like any
  // other unreadable value.
  if (!secret) return fail(Error::column_decode("\"shared_secret\"", secret.error().to_string()));
  d.shared_secret = std::move(*secret);
  return d;
}

// The order must match ?1 to ?9 in the upsert, as the values are bound by position; two swapped
// strings would land in the wrong columns without an error.
Params paired_remote_device_params(const domain::paired_remote_device::PairedRemoteDevice& d) {
  return {d.id,
          d.name,
          d.platform,
          d.role,
          system::crypto::seal_secret(d.shared_secret),
          d.paired_at,
          d.last_seen_at,
          d.last_known_address,
          d.trusted};
}

namespace {
constexpr std::string_view kColumns =
    "id, name, platform, role, shared_secret, paired_at, last_seen_at, last_known_address, trusted";
}  // namespace

DbResult<domain::paired_remote_device::PairedRemoteDevice> upsert_paired_remote_device(
    Pool& pool, const domain::paired_remote_device::PairedRemoteDevice& device) {
  // excluded is the row that could not be inserted, so for an existing id even an absent
  // last_seen_at or last_known_address replaces the stored one.
  auto done = pool.execute(
      "INSERT INTO paired_remote_devices ( id, name, platform, role, shared_secret, paired_at, last_seen_at, "
      "last_known_address, trusted ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT(id) DO UPDATE SET "
      "name = excluded.name, platform = excluded.platform, role = excluded.role, shared_secret = "
      "excluded.shared_secret, paired_at = excluded.paired_at, last_seen_at = excluded.last_seen_at, "
      "last_known_address = excluded.last_known_address, trusted = excluded.trusted",
      paired_remote_device_params(device));
  if (!done) return fail(std::move(done).error());
  return device;
}

DbResult<std::optional<domain::paired_remote_device::PairedRemoteDevice>> fetch_paired_remote_device_by_id(
    Pool& pool, std::string_view id) {
  static const std::string kSql =
      std::string("SELECT ").append(kColumns).append(" FROM paired_remote_devices WHERE id = ?1 LIMIT 1");
  auto row = pool.fetch_optional(kSql, {id});
  if (!row) return fail(std::move(row).error());
  return map_optional_row(*row, [](const Row& r) { return row_to_paired_remote_device(r, OptionalColumns::kLenient); });
}

DbResult<std::vector<domain::paired_remote_device::PairedRemoteDevice>> fetch_paired_remote_devices(Pool& pool) {
  static const std::string kSql =
      std::string("SELECT ").append(kColumns).append(" FROM paired_remote_devices ORDER BY paired_at DESC");
  auto rows = pool.fetch_all(kSql);
  if (!rows) return fail(std::move(rows).error());
  return map_rows(*rows, [](const Row& r) { return row_to_paired_remote_device(r, OptionalColumns::kStrict); });
}

DbStatus delete_paired_remote_device(Pool& pool, std::string_view id) {
  // An id that matches no row deletes nothing and is not an SQL error.
  return status_of(pool.execute("DELETE FROM paired_remote_devices WHERE id = ?1", {id}));
}

}  // namespace lorvo::db::paired_remote_device_queries
