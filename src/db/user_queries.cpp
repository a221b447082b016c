/*
 * Loads and saves the user profile as one whole record. fetch_user passes its row to row_to_user,
 * which reads columns by name, while upsert_user binds the list from user_params by position. A
 * new column therefore needs a place in the SELECT and in row_to_user, and matching places in the
 * INSERT columns, the placeholders, the SET list and user_params.
 */
#include "db/user_queries.h"

#include "db/query_results.h"
#include "db/row_read.h"

namespace lorvo::db::user_queries {

DbResult<domain::user::User> row_to_user(const Row& row) {
  domain::user::User u;
  auto read = first_failure({read_into(row, "id", u.id), read_into(row, "name", u.name),
                             read_into(row, "bio", u.bio), read_into(row, "onboarded", u.onboarded),
                             read_into(row, "preferred_microphone", u.preferred_microphone),
                             read_into(row, "preferred_language", u.preferred_language)});
  if (!read) return fail(std::move(read).error());
  // NULL and a value that cannot be read both come out as absent here, so the record no longer
  // shows which it was. If the record is later saved, upsert_user writes the fallback over the
  // stored value.
  auto text = [&](const char* column) {
    return row.get_or<std::optional<std::string>>(column, std::nullopt);
  };
  u.company = text("company");
  u.title = text("title");
  u.words_this_month = row.get_or<int64_t>("words_this_month", 0);
  u.words_this_month_month = text("words_this_month_month");
  u.words_total = row.get_or<int64_t>("words_total", 0);
  u.play_interaction_chime = row.get_or<bool>("play_interaction_chime", true);
  u.has_finished_tutorial = row.get_or<bool>("has_finished_tutorial", false);
  u.has_migrated_preferred_microphone =
      row.get_or<bool>("has_migrated_preferred_microphone", false);
  u.cohort = text("cohort");
  u.styling_mode = text("styling_mode");
  u.selected_tone_id = text("selected_tone_id");
  // Kept as the stored text; this mapping does not parse it or check it.
  u.active_tone_ids = text("active_tone_ids");
  u.streak = row.get_or<std::optional<int64_t>>("streak", std::nullopt);
  u.streak_recorded_at = text("streak_recorded_at");
  u.referral_source = text("referral_source");
  return u;
}

Params user_params(const domain::user::User& u) {
  // Position decides the column: words_this_month is ninth and binds ?9, as in the INSERT column
  // list. Booleans bind as 1 or 0 and absent optionals as NULL.
  return {u.id,
          u.name,
          u.bio,
          u.company,
          u.title,
          u.onboarded,
          u.preferred_microphone,
          u.preferred_language,
          u.words_this_month,
          u.words_this_month_month,
          u.words_total,
          u.play_interaction_chime,
          u.has_finished_tutorial,
          u.has_migrated_preferred_microphone,
          u.cohort,
          u.styling_mode,
          u.selected_tone_id,
          u.active_tone_ids,
          u.streak,
          u.streak_recorded_at,
          u.referral_source};
}

DbResult<std::optional<domain::user::User>> fetch_user(Pool& pool) {
  auto row = pool.fetch_optional(
      "SELECT id, name, bio, company, title, onboarded, preferred_microphone, preferred_language, words_this_month, "
      "words_this_month_month, words_total, play_interaction_chime, has_finished_tutorial, "
      "has_migrated_preferred_microphone, cohort, styling_mode, selected_tone_id, active_tone_ids, streak, "
      "streak_recorded_at, referral_source FROM user_profiles LIMIT 1");
  // An empty table is not an error: the query succeeds with an empty optional, which is handled
  // apart from a failed statement.
  if (!row) return fail(std::move(row).error());
  return map_optional_row(*row, row_to_user);
}

DbStatus upsert_user(Pool& pool, const domain::user::User& u) {
  // `excluded` is the row that the INSERT would have added, so an absent field replaces a stored
  // value with NULL; callers have to pass the complete record, not just the changes. Only an equal
  // id overwrites. A different id adds a second row, of which fetch_user returns just one.
  return status_of(pool.execute(
      "INSERT INTO user_profiles ( id, name, bio, company, title, onboarded, preferred_microphone, preferred_language, "
      "words_this_month, words_this_month_month, words_total, play_interaction_chime, has_finished_tutorial, "
      "has_migrated_preferred_microphone, cohort, styling_mode, selected_tone_id, active_tone_ids, streak, "
      "streak_recorded_at, referral_source ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
      "?15, ?16, ?17, ?18, ?19, ?20, ?21) ON CONFLICT(id) DO UPDATE SET name = excluded.name, bio = excluded.bio, "
      "company = excluded.company, title = excluded.title, onboarded = excluded.onboarded, preferred_microphone = "
      "excluded.preferred_microphone, preferred_language = excluded.preferred_language, words_this_month = "
      "excluded.words_this_month, words_this_month_month = excluded.words_this_month_month, words_total = "
      "excluded.words_total, play_interaction_chime = excluded.play_interaction_chime, has_finished_tutorial = "
      "excluded.has_finished_tutorial, has_migrated_preferred_microphone = excluded.has_migrated_preferred_microphone, "
      "cohort = excluded.cohort, styling_mode = excluded.styling_mode, selected_tone_id = excluded.selected_tone_id, "
      "active_tone_ids = excluded.active_tone_ids, streak = excluded.streak, streak_recorded_at = "
      "excluded.streak_recorded_at, referral_source = excluded.referral_source",
      user_params(u)));
}

}  // namespace lorvo::db::user_queries
