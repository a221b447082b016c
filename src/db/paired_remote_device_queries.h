// Paired devices: the row mapping of `paired_remote_devices`. The shared
// secret is a credential: it is written sealed (utils/key_protection.h) and
// unsealed on reading; a value stored before sealing existed reads as itself.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "db/pool.h"
#include "db/row.h"
#include "db/value.h"
#include "domain/paired_remote_device.h"

namespace lorvo::db::paired_remote_device_queries {

enum class OptionalColumns {
  kStrict,   // the list: an unreadable value fails the mapping
  kLenient,  // the lookup by id: an unreadable last_seen_at or last_known_address is absent
};

// `trusted` is true when the stored integer is not 0, and false when it is
// not an integer at all.
DbResult<domain::paired_remote_device::PairedRemoteDevice> row_to_paired_remote_device(
    const Row& row, OptionalColumns optional = OptionalColumns::kStrict);

// ?1..?9 of the upsert, in column order, the secret sealed, trusted as 1/0.
Params paired_remote_device_params(const domain::paired_remote_device::PairedRemoteDevice& device);

// One statement: a new id is inserted, an existing one has all eight other
// columns replaced. Returns a copy of the device (its secret in plain).
DbResult<domain::paired_remote_device::PairedRemoteDevice> upsert_paired_remote_device(
    Pool& pool, const domain::paired_remote_device::PairedRemoteDevice& device);
// None when no row has the id; unreadable optional columns read as absent.
DbResult<std::optional<domain::paired_remote_device::PairedRemoteDevice>> fetch_paired_remote_device_by_id(
    Pool& pool, std::string_view id);
// Newest paired_at text first; any unreadable value fails the list.
DbResult<std::vector<domain::paired_remote_device::PairedRemoteDevice>> fetch_paired_remote_devices(Pool& pool);
DbStatus delete_paired_remote_device(Pool& pool, std::string_view id);

}  // namespace lorvo::db::paired_remote_device_queries
