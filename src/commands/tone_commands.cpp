// The writing-style commands. A save is one insert-or-update statement: a
// new style is stored with its creation time (now, when the caller gave
// none), an existing one keeps its creation time and takes the new name,
// template and sort order. Two saves of one new style at once both succeed.
#include "commands/data_frame.h"
#include "commands/registry.h"
#include "db/tone_queries.h"
#include "domain/tone.h"

namespace lorvo::commands {
namespace {

using domain::tone::Tone;

Result<json> tone_list(Context& ctx) {
  auto pool = database_pool(ctx);
  if (!pool) return fail(pool.error());
  auto tones = db::tone_queries::fetch_all_tones(**pool);
  if (!tones) return fail(tones.error().to_string());
  return json_array(*tones);
}

Result<json> tone_get(Context& ctx) {
  auto id = ctx.arg<std::string>("id");
  if (!id) return fail(id.error());
  auto pool = database_pool(ctx);
  if (!pool) return fail(pool.error());
  auto tone = db::tone_queries::fetch_tone_by_id(**pool, *id);
  if (!tone) return fail(tone.error().to_string());
  if (!*tone) return json(nullptr);
  return to_json(**tone);
}

Result<json> tone_upsert(Context& ctx) {
  auto tone = ctx.arg<Tone>("tone");
  if (!tone) return fail(tone.error());
  auto pool = database_pool(ctx);
  if (!pool) return fail(pool.error());
  if (tone->created_at <= 0) {
    auto now = current_timestamp_millis();
    if (!now) return fail(now.error());
    tone->created_at = *now;
  }
  auto stored = db::tone_queries::upsert_tone(**pool, *tone);
  if (!stored) return fail(stored.error().to_string());
  return to_json(*stored);
}

Result<json> tone_delete(Context& ctx) {
  auto id = ctx.arg<std::string>("id");
  if (!id) return fail(id.error());
  auto pool = database_pool(ctx);
  if (!pool) return fail(pool.error());
  if (auto done = db::tone_queries::delete_tone(**pool, *id); !done)
    return fail(done.error().to_string());
  return json(nullptr);
}

}  // namespace

void register_tone_commands(CommandTable& table) {
  table.add_async("tone_list", tone_list);
  table.add_async("tone_get", tone_get);
  table.add_async("tone_upsert", tone_upsert);
  table.add_async("tone_delete", tone_delete);
}

}  // namespace lorvo::commands
