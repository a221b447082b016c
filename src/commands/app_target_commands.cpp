// The per-application settings commands. A save replaces the target's name
// and its three settings in one statement and keeps the creation time of
// the first save (RFC 3339 text in UTC, which sorts as time).
#include "commands/data_frame.h"
#include "utils/utc_time.h"
#include "commands/registry.h"
#include "db/app_target_queries.h"
#include "domain/app_target.h"

namespace lorvo::commands {

// The argument of app_target_upsert.
struct AppTargetUpsertArgs {
  std::string id;
  std::string name;
  // An empty optional here is written as it is, so a save without a tone, icon or keybind replaces
  // the stored value instead of keeping it.
  std::optional<std::string> tone_id;
  std::optional<std::string> icon_path;
  std::optional<std::string> paste_keybind;
};

// Maps the camelCase JSON keys onto the snake_case members. The three settings are marked
// kDefaulted, id and name are not.
template <>
struct JsonRead<AppTargetUpsertArgs> {
  static Result<AppTargetUpsertArgs> read(const json& v) {
    using A = AppTargetUpsertArgs;
    constexpr auto kDef = domain::Presence::kDefaulted;
    // Built on the first call and shared by later ones, so the list must stay free of anything
    // that belongs to one call.
    static const std::vector<domain::Field<A>> fields = {
        domain::field("id", &A::id),
        domain::field("name", &A::name),
        domain::field("toneId", &A::tone_id, kDef),
        domain::field("iconPath", &A::icon_path, kDef),
        domain::field("pasteKeybind", &A::paste_keybind, kDef),
    };
    return domain::read_record(v, "AppTargetUpsertArgs", fields);
  }
};

namespace {

Result<json> app_target_list(Context& ctx) {
  auto pool = database_pool(ctx);
  if (!pool) return fail(pool.error());
  // The first star opens the Result, the second the shared pointer to the pool.
  auto targets = db::app_target_queries::fetch_app_targets(**pool);
  if (!targets) return fail(targets.error().to_string());
  return json_array(*targets);
}

Result<json> app_target_upsert(Context& ctx) {
  auto args = ctx.arg<AppTargetUpsertArgs>("args");
  if (!args) return fail(args.error());
  auto pool = database_pool(ctx);
  if (!pool) return fail(pool.error());
  // The upsert takes a whole record, creation time included, so the stored time has to be read
  // before the write.
  auto stored = db::app_target_queries::fetch_app_target_created_at(**pool, args->id);
  if (!stored) return fail(stored.error().to_string());
  domain::app_target::AppTarget target;
  target.id = args->id;
  target.name = args->name;
  // Three layers are opened here: the Result, then two nested optionals. If either optional is
  // empty, the present time is used; otherwise the stored text is copied unchanged, so a second
  // save keeps the time of the first.
  target.created_at = *stored && **stored ? ***stored : utils::rfc3339_utc_now();
  target.tone_id = args->tone_id;
  target.icon_path = args->icon_path;
  target.paste_keybind = args->paste_keybind;
  if (auto done = db::app_target_queries::upsert_app_target(**pool, target); !done)
    return fail(done.error().to_string());
  // The reply comes from a fresh read, not from `target`, so it shows what the table holds. An
  // error from this read is replied after the write has already succeeded.
  auto saved = db::app_target_queries::fetch_app_target_by_id(**pool, args->id);
  if (!saved) return fail(saved.error().to_string());
  return to_json(*saved);
}

Result<json> app_target_delete(Context& ctx) {
  auto id = ctx.arg<std::string>("id");
  if (!id) return fail(id.error());
  auto pool = database_pool(ctx);
  if (!pool) return fail(pool.error());
  if (auto done = db::app_target_queries::delete_app_target(**pool, *id); !done)
    return fail(done.error().to_string());
  // Null is the reply whenever the query succeeds; the handler does not report whether a row had
  // this id.
  return json(nullptr);
}

}  // namespace

void register_app_target_commands(CommandTable& table) {
  table.add_async("app_target_list", app_target_list);
  table.add_async("app_target_upsert", app_target_upsert);
  table.add_async("app_target_delete", app_target_delete);
}

}  // namespace lorvo::commands
