/*
 * Builds a paired computer's JSON key by key; a new struct field reaches the output only through a
 * line added here, with put_or_null if it is optional.
 */
#include "domain/paired_remote_device.h"

namespace lorvo::domain::paired_remote_device {

json to_json(const PairedRemoteDevice& d) {
  json out = json::object();
  out["id"] = d.id;
  out["name"] = d.name;
  out["platform"] = d.platform;
  out["role"] = d.role;
  out["sharedSecret"] = d.shared_secret;
  out["pairedAt"] = d.paired_at;
  put_or_null(out, "lastSeenAt", d.last_seen_at);
  put_or_null(out, "lastKnownAddress", d.last_known_address);
  out["trusted"] = d.trusted;
  return out;
}

}  // namespace lorvo::domain::paired_remote_device
