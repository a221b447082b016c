/*
 * Carries the user's profile to JSON and back. to_json puts out the full set of keys, and the
 * reader sorts the same keys into three kinds of presence: required, optional and defaulted. The
 * kind follows the member's type and history of use in User, so a new field needs a line in both
 * functions and a choice of presence.
 */
#include "domain/user.h"

namespace lorvo::domain::user {

json to_json(const User& u) {
  json out = json::object();
  out["id"] = u.id;
  out["name"] = u.name;
  out["bio"] = u.bio;
  put_or_null(out, "company", u.company);
  put_or_null(out, "title", u.title);
  out["onboarded"] = u.onboarded;
  put_or_null(out, "preferredMicrophone", u.preferred_microphone);
  put_or_null(out, "preferredLanguage", u.preferred_language);
  out["wordsThisMonth"] = u.words_this_month;
  put_or_null(out, "wordsThisMonthMonth", u.words_this_month_month);
  out["wordsTotal"] = u.words_total;
  out["playInteractionChime"] = u.play_interaction_chime;
  out["hasFinishedTutorial"] = u.has_finished_tutorial;
  out["hasMigratedPreferredMicrophone"] = u.has_migrated_preferred_microphone;
  put_or_null(out, "cohort", u.cohort);
  put_or_null(out, "stylingMode", u.styling_mode);
  put_or_null(out, "selectedToneId", u.selected_tone_id);
  // This member is a string holding JSON text, so it goes out as a quoted string and not as an
  // array.
  put_or_null(out, "activeToneIds", u.active_tone_ids);
  put_or_null(out, "streak", u.streak);
  put_or_null(out, "streakRecordedAt", u.streak_recorded_at);
  put_or_null(out, "referralSource", u.referral_source);
  return out;
}

}  // namespace lorvo::domain::user

namespace lorvo::commands {
using domain::user::User;

Result<User> JsonRead<User>::read(const json& v) {
  // The fields marked with this are std::optional members, the same ones that to_json writes
  // through put_or_null.
  constexpr auto kOpt = domain::Presence::kOptional;
  // For plain members that a stored profile may lack: a missing playInteractionChime reads as true
  // and a missing wordsTotal as 0, the initial values in User.
  constexpr auto kDef = domain::Presence::kDefaulted;
  static const std::vector<domain::Field<User>> fields = {
      domain::field("id", &User::id),
      domain::field("name", &User::name),
      domain::field("bio", &User::bio),
      domain::field("company", &User::company, kOpt),
      domain::field("title", &User::title, kOpt),
      domain::field("onboarded", &User::onboarded),
      domain::field("preferredMicrophone", &User::preferred_microphone, kOpt),
      domain::field("preferredLanguage", &User::preferred_language, kOpt),
      domain::field("wordsThisMonth", &User::words_this_month, kDef),
      domain::field("wordsThisMonthMonth", &User::words_this_month_month, kOpt),
      domain::field("wordsTotal", &User::words_total, kDef),
      domain::field("playInteractionChime", &User::play_interaction_chime, kDef),
      domain::field("hasFinishedTutorial", &User::has_finished_tutorial, kDef),
      domain::field("hasMigratedPreferredMicrophone", &User::has_migrated_preferred_microphone,
                    kDef),
      domain::field("cohort", &User::cohort, kOpt),
      domain::field("stylingMode", &User::styling_mode, kOpt),
      domain::field("selectedToneId", &User::selected_tone_id, kOpt),
      domain::field("activeToneIds", &User::active_tone_ids, kOpt),
      domain::field("streak", &User::streak, kOpt),
      domain::field("streakRecordedAt", &User::streak_recorded_at, kOpt),
      domain::field("referralSource", &User::referral_source, kOpt),
  };
  return domain::read_record(v, "User", fields);
}

}  // namespace lorvo::commands
