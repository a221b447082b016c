// A paired computer: name, platform, role, the pairing's shared secret, the
// pairing and last-seen times (RFC 3339 text in UTC), its last known address
// and whether it is trusted. Written with every key, absent values as null.
// The secret is plain here; the row keeps it sealed (db/paired_remote_device_queries).
#pragma once

#include <optional>
#include <string>

#include "domain/record_reader.h"

namespace lorvo::domain::paired_remote_device {

struct PairedRemoteDevice {
  std::string id{};
  std::string name{};
  std::string platform{};
  std::string role{};  // "sender" or "receiver"
  std::string shared_secret{};
  std::string paired_at{};
  std::optional<std::string> last_seen_at{};
  std::optional<std::string> last_known_address{};
  bool trusted = false;
  bool operator==(const PairedRemoteDevice&) const = default;
};

json to_json(const PairedRemoteDevice& d);

}  // namespace lorvo::domain::paired_remote_device
