// PairedDeviceStore on the SQLite pool; the row mapping (and the sealing of
// the shared secret) is the table's own, in db/paired_remote_device_queries.
#include "system/remote/paired_device_store.h"

#include "db/paired_remote_device_queries.h"

namespace lorvo::system::remote {
namespace {

namespace q = db::paired_remote_device_queries;

// Turns database errors into plain text, so users of the store see only PairedDeviceStore's
// interface.
class PoolDeviceStore : public PairedDeviceStore {
 public:
  explicit PoolDeviceStore(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}

  Result<std::optional<PairedRemoteDevice>> fetch_by_id(const std::string& id) override {
    auto row = pool_->fetch_optional(
        "SELECT id, name, platform, role, shared_secret, paired_at, last_seen_at, "
        "last_known_address, trusted "
        "FROM paired_remote_devices WHERE id = ?1",
        {id});
    if (!row) return fail(row.error().to_string());
    // An unknown id is a success holding an empty optional, which lets callers tell it from a
    // failed query or an unreadable row.
    if (!*row) return std::optional<PairedRemoteDevice>{};
    auto device = q::row_to_paired_remote_device(**row, q::OptionalColumns::kLenient);
    if (!device) return fail(device.error().to_string());
    return std::optional<PairedRemoteDevice>(std::move(*device));
  }

  Result<PairedRemoteDevice> upsert(const PairedRemoteDevice& device) override {
    // One statement inserts or updates, with no gap between a lookup and a write. A known id has
    // every other column overwritten, `trusted` and the secret included, so callers must pass a
    // complete device and not just the changed fields. The parameters must come in the order of
    // the column list.
    auto done = pool_->execute(
        "INSERT INTO paired_remote_devices (id, name, platform, role, shared_secret, paired_at, "
        "last_seen_at, "
        "last_known_address, trusted) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
        "ON CONFLICT(id) DO UPDATE SET name = excluded.name, platform = excluded.platform, role = "
        "excluded.role, "
        "shared_secret = excluded.shared_secret, paired_at = excluded.paired_at, "
        "last_seen_at = excluded.last_seen_at, last_known_address = excluded.last_known_address, "
        "trusted = excluded.trusted",
        q::paired_remote_device_params(device));
    if (!done) return fail(done.error().to_string());
    // This is the caller's own value, not a row read back.
    return device;
  }

 private:
  std::shared_ptr<db::Pool> pool_;
};

}  // namespace

// The store shares ownership of the pool, which therefore lives at least as long as the store.
std::shared_ptr<PairedDeviceStore> pool_device_store(std::shared_ptr<db::Pool> pool) {
  return std::make_shared<PoolDeviceStore>(std::move(pool));
}

}  // namespace lorvo::system::remote
