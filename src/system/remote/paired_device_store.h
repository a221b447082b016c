// The two statements remote dictation needs on the table of paired devices,
// behind a small interface so that the shared query module can take their
// place later. Both block (they wait for a pooled connection): call them on
// the blocking pool.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "db/pool.h"
#include "domain/paired_remote_device.h"
#include "utils/result.h"

namespace lorvo::system::remote {

using domain::paired_remote_device::PairedRemoteDevice;

class PairedDeviceStore {
 public:
  virtual ~PairedDeviceStore() = default;
  // The row with that id, none, or the database error's text.
  virtual Result<std::optional<PairedRemoteDevice>> fetch_by_id(const std::string& id) = 0;
  // Inserts the row or replaces every other column of the row with its id.
  virtual Result<PairedRemoteDevice> upsert(const PairedRemoteDevice& device) = 0;
};

// The store on the application's pool, with bound parameters.
std::shared_ptr<PairedDeviceStore> pool_device_store(std::shared_ptr<db::Pool> pool);

}  // namespace lorvo::system::remote
