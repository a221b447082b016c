#include "db/paired_remote_device_queries.h"

#include "db/row_read.h"
#include "system/key_protection.h"

namespace lorvo::db::paired_remote_device_queries {

DbResult<domain::paired_remote_device::PairedRemoteDevice> row_to_paired_remote_device(
    const Row& row, OptionalColumns optional) {
  domain::paired_remote_device::PairedRemoteDevice d;
  std::string stored_secret;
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
  d.trusted = row.get_or<bool>("trusted", false);
  auto secret = system::crypto::unseal_secret(stored_secret);
  if (!secret) return fail(Error::column_decode("\"shared_secret\"", secret.error().to_string()));
  d.shared_secret = std::move(*secret);
  return d;
}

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

}  // namespace lorvo::db::paired_remote_device_queries
