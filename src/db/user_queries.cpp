#include "db/user_queries.h"

#include "db/row_read.h"

namespace lorvo::db::user_queries {

DbResult<domain::user::User> row_to_user(const Row& row) {
  domain::user::User u;
  auto read = first_failure({read_into(row, "id", u.id), read_into(row, "name", u.name),
                             read_into(row, "bio", u.bio), read_into(row, "onboarded", u.onboarded),
                             read_into(row, "preferred_microphone", u.preferred_microphone),
                             read_into(row, "preferred_language", u.preferred_language)});
  if (!read) return fail(std::move(read).error());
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
  u.active_tone_ids = text("active_tone_ids");
  u.streak = row.get_or<std::optional<int64_t>>("streak", std::nullopt);
  u.streak_recorded_at = text("streak_recorded_at");
  u.referral_source = text("referral_source");
  return u;
}

Params user_params(const domain::user::User& u) {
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

}  // namespace lorvo::db::user_queries
