// The hotkey-binding commands: list (by action, then id), save (insert or
// replace by id, replying the binding as received) and delete.
#include "commands/data_frame.h"
#include "commands/registry.h"
#include "db/hotkey_queries.h"
#include "domain/hotkey.h"

namespace lorvo::commands {
namespace {

Result<json> hotkey_list(Context& ctx) {
  auto pool = database_pool(ctx);
  if (!pool) return fail(pool.error());
  auto hotkeys = db::hotkey_queries::fetch_hotkeys(**pool);
  if (!hotkeys) return fail(hotkeys.error().to_string());
  return json_array(*hotkeys);
}

Result<json> hotkey_delete(Context& ctx) {
  auto id = ctx.arg<std::string>("id");
  if (!id) return fail(id.error());
  auto pool = database_pool(ctx);
  if (!pool) return fail(pool.error());
  if (auto done = db::hotkey_queries::delete_hotkey(**pool, *id); !done)
    return fail(done.error().to_string());
  return json(nullptr);
}

}  // namespace

void register_hotkey_commands(CommandTable& table) {
  table.add_async("hotkey_list", hotkey_list);
  table.add_async(
      "hotkey_save",
      write_record<domain::hotkey::Hotkey, db::hotkey_queries::upsert_hotkey>("hotkey"));
  table.add_async("hotkey_delete", hotkey_delete);
}

}  // namespace lorvo::commands
