// The local user's profile and preferences: read one, write one whole. A
// write replaces every stored value the record carries (absent ones become
// NULL) and replies the record as read, defaults filled in. The gateway
// token is kept sealed in the row and replied in plain.
#include "commands/data_frame.h"
#include "commands/registry.h"
#include "db/preferences_queries.h"
#include "db/user_queries.h"
#include "domain/preferences.h"
#include "domain/user.h"

namespace lorvo::commands {

// The argument of user_preferences_get.
struct UserPreferencesGetArgs {
  std::string user_id;
};

template <>
struct JsonRead<UserPreferencesGetArgs> {
  static Result<UserPreferencesGetArgs> read(const json& v) {
    static const std::vector<domain::Field<UserPreferencesGetArgs>> fields = {
        domain::field("userId", &UserPreferencesGetArgs::user_id),
    };
    return domain::read_record(v, "UserPreferencesGetArgs", fields);
  }
};

namespace {

Result<json> user_get_one(Context& ctx) {
  auto pool = database_pool(ctx);
  if (!pool) return fail(pool.error());
  auto user = db::user_queries::fetch_user(**pool);
  if (!user) return fail(user.error().to_string());
  if (!*user) return json(nullptr);
  return to_json(**user);
}

Result<json> user_preferences_get(Context& ctx) {
  auto args = ctx.arg<UserPreferencesGetArgs>("args");
  if (!args) return fail(args.error());
  auto pool = database_pool(ctx);
  if (!pool) return fail(pool.error());
  auto preferences = db::preferences_queries::fetch_preferences(**pool, args->user_id);
  if (!preferences) return fail(preferences.error().to_string());
  if (!*preferences) return json(nullptr);
  return to_json(**preferences);
}

}  // namespace

void register_user_commands(CommandTable& table) {
  table.add_async("user_get_one", user_get_one);
  table.add_async("user_set_one",
                  write_record<domain::user::User, db::user_queries::upsert_user>("user"));
  table.add_async("user_preferences_get", user_preferences_get);
  table.add_async("user_preferences_set",
                  write_record<domain::preferences::UserPreferences,
                               db::preferences_queries::upsert_preferences>("preferences"));
}

}  // namespace lorvo::commands
