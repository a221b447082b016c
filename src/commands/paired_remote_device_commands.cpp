// The paired computers as the web interface manages them: list (each with
// its shared secret, which the row keeps sealed), save whole, delete.
#include "commands/data_frame.h"
#include "commands/registry.h"
#include "db/paired_remote_device_queries.h"
#include "domain/paired_remote_device.h"

namespace lorvo::commands {

using domain::paired_remote_device::PairedRemoteDevice;

// The argument of paired_remote_device_upsert: the nine fields of the stored
// device; a missing "trusted" is false.
struct PairedRemoteDeviceUpsertArgs {
  PairedRemoteDevice device;
};

// The argument of paired_remote_device_delete.
struct PairedRemoteDeviceDeleteArgs {
  std::string id;
};

// A JsonRead specialization must be declared before anything instantiates it, so both readers
// stand ahead of the handlers. This one fills a plain PairedRemoteDevice and wraps it afterwards,
// so the fields lie directly in the argument and not under a "device" member.
template <>
struct JsonRead<PairedRemoteDeviceUpsertArgs> {
  static Result<PairedRemoteDeviceUpsertArgs> read(const json& v) {
    using D = PairedRemoteDevice;
    // Marks the last three fields as ones the page may leave out, as it can for a device that has
    // not been seen yet.
    constexpr auto kDef = domain::Presence::kDefaulted;
    // Built once, on the first call; C++ guards the initialization of a static local, so commands
    // running at the same time can share the table.
    static const std::vector<domain::Field<D>> fields = {
        domain::field("id", &D::id),
        domain::field("name", &D::name),
        domain::field("platform", &D::platform),
        domain::field("role", &D::role),
        domain::field("sharedSecret", &D::shared_secret),
        domain::field("pairedAt", &D::paired_at),
        domain::field("lastSeenAt", &D::last_seen_at, kDef),
        domain::field("lastKnownAddress", &D::last_known_address, kDef),
        domain::field("trusted", &D::trusted, kDef),
    };
    auto device = domain::read_record(v, "PairedRemoteDeviceUpsertArgs", fields);
    if (!device) return fail(std::move(device).error());
    return PairedRemoteDeviceUpsertArgs{std::move(*device)};
  }
};

template <>
struct JsonRead<PairedRemoteDeviceDeleteArgs> {
  static Result<PairedRemoteDeviceDeleteArgs> read(const json& v) {
    static const std::vector<domain::Field<PairedRemoteDeviceDeleteArgs>> fields = {
        domain::field("id", &PairedRemoteDeviceDeleteArgs::id),
    };
    return domain::read_record(v, "PairedRemoteDeviceDeleteArgs", fields);
  }
};

namespace {

// The double star on the pool opens the Result first and then the handle inside it. A query error
// is an object and is turned into text here, while a pool error is passed on as it is.
Result<json> paired_remote_device_list(Context& ctx) {
  auto pool = database_pool(ctx);
  if (!pool) return fail(pool.error());
  auto devices = db::paired_remote_device_queries::fetch_paired_remote_devices(**pool);
  if (!devices) return fail(devices.error().to_string());
  return json_array(*devices);
}

// The argument is read before the pool is asked for, so a malformed device is reported even when
// the database is unavailable. The reply is built from what the query returns, not from the
// argument.
Result<json> paired_remote_device_upsert(Context& ctx) {
  auto args = ctx.arg<PairedRemoteDeviceUpsertArgs>("args");
  if (!args) return fail(args.error());
  auto pool = database_pool(ctx);
  if (!pool) return fail(pool.error());
  auto stored = db::paired_remote_device_queries::upsert_paired_remote_device(**pool, args->device);
  if (!stored) return fail(stored.error().to_string());
  return to_json(*stored);
}

Result<json> paired_remote_device_delete(Context& ctx) {
  auto args = ctx.arg<PairedRemoteDeviceDeleteArgs>("args");
  if (!args) return fail(args.error());
  auto pool = database_pool(ctx);
  if (!pool) return fail(pool.error());
  if (auto done = db::paired_remote_device_queries::delete_paired_remote_device(**pool, args->id);
      !done)
    return fail(done.error().to_string());
  // A successful delete has no row to show, so the page gets null.
  return json(nullptr);
}

}  // namespace

// The handlers have internal linkage, so the table is the way to reach them; the strings are the
// names callers use.
void register_paired_remote_device_commands(CommandTable& table) {
  table.add_async("paired_remote_device_list", paired_remote_device_list);
  table.add_async("paired_remote_device_upsert", paired_remote_device_upsert);
  table.add_async("paired_remote_device_delete", paired_remote_device_delete);
}

}  // namespace lorvo::commands
