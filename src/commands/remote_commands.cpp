// Commands of remote dictation: the receiver's start, stop and status, and
// the sender's pairing and delivery. The network work runs as coroutines on
// the runtime; the database statements go to the blocking pool.
#include <fmt/format.h>

#include "commands/record_read.h"
#include "commands/registry.h"
#include "framework/dispatcher.h"
#include "state/database.h"
#include "system/remote/receiver.h"
#include "system/remote/receiver_state.h"
#include "system/remote/sender.h"

namespace lorvo::commands {
namespace {

using state::RemoteReceiverState;
using system::remote::RemoteSenderPairArgs;

// With no port given the field stays empty and is handed on that way, leaving the choice to
// start_receiver.
struct StartRemoteReceiverArgs {
  std::optional<uint16_t> port;
};

// The mode is carried as plain text and is not checked in this file; it goes to deliver_final_text
// as received.
struct RemoteSenderDeliverArgs {
  std::string target_device_id, text, mode;
};

// An empty object, an empty array and {"port": null} all read as no port.
const RecordSpec<StartRemoteReceiverArgs> kStartSpec{
    "StartRemoteReceiverArgs", {optional_defaulted("port", &StartRemoteReceiverArgs::port)}};

// The order of the entries matters: it is the order of the array form, and it decides which
// missing field is named. An empty object reports `receiverDeviceId`.
const RecordSpec<RemoteSenderPairArgs> kPairSpec{
    "RemoteSenderPairArgs",
    {required("receiverDeviceId", &RemoteSenderPairArgs::receiver_device_id),
     required("receiverName", &RemoteSenderPairArgs::receiver_name),
     required("receiverPlatform", &RemoteSenderPairArgs::receiver_platform),
     required("receiverAddress", &RemoteSenderPairArgs::receiver_address),
     required("pairingCode", &RemoteSenderPairArgs::pairing_code)}};

// All three are required, so an array of two elements fails with an invalid length, expecting 3
// elements.
const RecordSpec<RemoteSenderDeliverArgs> kDeliverSpec{
    "RemoteSenderDeliverArgs",
    {required("targetDeviceId", &RemoteSenderDeliverArgs::target_device_id),
     required("text", &RemoteSenderDeliverArgs::text),
     required("mode", &RemoteSenderDeliverArgs::mode)}};

// The record under "args", with the dispatcher's argument texts.
template <class R>
Result<R> read_args(const Context& ctx, const RecordSpec<R>& spec) {
  // Fetched as raw JSON first, so that the spec can do the reading. A failure to get the argument
  // is passed on unchanged, while a failure inside the record is wrapped with the key and the
  // command's name.
  auto value = ctx.arg<json>("args");
  if (!value) return fail(std::move(value).error());
  auto record = spec.read(*value);
  if (!record) return fail(invalid_args("args", ctx.call().name, record.error()));
  return record;
}

// What start, pairing and delivery each need. Shared pointers let work that outlasts the handler
// hold on to both.
struct Shared {
  std::shared_ptr<RemoteReceiverState> receiver;
  std::shared_ptr<system::remote::PairedDeviceStore> store;
};

// The database is looked up first, so its error is the one reported when both states are absent.
// The store is made anew for each call over the database's pool.
Result<Shared> shared_states(const Context& ctx) {
  auto database = ctx.state<state::RadoroVazDatabase>("database");
  if (!database) return fail(std::move(database).error());
  auto receiver = ctx.state<RemoteReceiverState>("receiverState");
  if (!receiver) return fail(std::move(receiver).error());
  return Shared{*receiver, system::remote::pool_device_store((*database)->pool())};
}

}  // namespace

// Each callback command must call `done` once on whichever path it takes, which is why every
// failure returns straight after it. The checks run in the same order throughout: arguments,
// shared states, then the work.
void register_remote_commands(CommandTable& table) {
  table.add_async_callback(
      "remote_receiver_start", [](std::shared_ptr<Context> ctx, Completion done) {
        auto args = read_args(*ctx, kStartSpec);
        if (!args) return done(fail(std::move(args).error()));
        auto shared = shared_states(*ctx);
        if (!shared) return done(fail(std::move(shared).error()));
        // start_receiver hands back its status directly, so this reply is sent before the handler
        // returns, unlike the two sender commands.
        auto status =
            system::remote::start_receiver(ctx->app(), shared->receiver, shared->store, args->port);
        if (!status) return done(fail(std::move(status).error()));
        done(json(state::to_json(*status)));
      });

  table.add_sync("remote_receiver_stop", [](Context& ctx) -> Result<json> {
    // Stop and status ask for the receiver alone and not through shared_states, so they do not
    // depend on the database state.
    auto receiver = ctx.state<RemoteReceiverState>("receiverState");
    if (!receiver) return fail(std::move(receiver).error());
    (*receiver)->stop();
    return json(nullptr);
  });

  table.add_sync("remote_receiver_status", [](Context& ctx) -> Result<json> {
    auto receiver = ctx.state<RemoteReceiverState>("receiverState");
    if (!receiver) return fail(std::move(receiver).error());
    return json(state::to_json((*receiver)->status()));
  });

  table.add_async_callback("remote_sender_pair_with_receiver",
                           [](std::shared_ptr<Context> ctx, Completion done) {
                             auto args = read_args(*ctx, kPairSpec);
                             if (!args) return done(fail(std::move(args).error()));
                             auto shared = shared_states(*ctx);
                             if (!shared) return done(fail(std::move(shared).error()));
                             // The outcome arrives through the callback, possibly after this
                             // handler has returned. Capturing `ctx` keeps the context alive until
                             // then, and `done` is copied along with it. The arguments are moved
                             // because nothing here reads them again.
                             system::remote::pair_with_receiver(
                                 ctx->app(), shared->receiver, shared->store, std::move(*args),
                                 [ctx, done](Result<system::remote::PairedRemoteDevice> device) {
                                   if (!device) return done(fail(std::move(device).error()));
                                   // The page gets the paired device itself, in the JSON form of
                                   // the domain type.
                                   done(json(domain::paired_remote_device::to_json(*device)));
                                 });
                           });

  table.add_async_callback(
      "remote_sender_deliver_final_text", [](std::shared_ptr<Context> ctx, Completion done) {
        auto args = read_args(*ctx, kDeliverSpec);
        if (!args) return done(fail(std::move(args).error()));
        auto shared = shared_states(*ctx);
        if (!shared) return done(fail(std::move(shared).error()));
        system::remote::deliver_final_text(ctx->app(), shared->receiver, shared->store,
                                           args->target_device_id, args->text, args->mode,
                                           [ctx, done](Status delivered) {
                                             // A Status carries no value, so a delivery that
                                             // succeeds can only be answered with null.
                                             if (!delivered)
                                               return done(fail(std::move(delivered).error()));
                                             done(json(nullptr));
                                           });
      });
}

}  // namespace lorvo::commands
