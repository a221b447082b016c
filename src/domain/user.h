// The local user's profile and word statistics. Written with all 21 keys,
// absent values as null. When read, id, name, bio and onboarded are required;
// a missing counter is 0, a missing chime flag true, the other flags false.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "domain/record_reader.h"

namespace lorvo::domain::user {

inline constexpr const char* kLocalUserId = "local-user-id";

struct User {
  std::string id{};
  std::string name{};
  std::string bio{};
  std::optional<std::string> company{};
  std::optional<std::string> title{};
  bool onboarded = false;
  std::optional<std::string> preferred_microphone{};
  std::optional<std::string> preferred_language{};
  int64_t words_this_month = 0;
  std::optional<std::string> words_this_month_month{};  // "YYYY-MM"
  int64_t words_total = 0;
  bool play_interaction_chime = true;
  bool has_finished_tutorial = false;
  bool has_migrated_preferred_microphone = false;
  std::optional<std::string> cohort{};
  std::optional<std::string> styling_mode{};
  std::optional<std::string> selected_tone_id{};
  std::optional<std::string> active_tone_ids{};  // JSON text of a list of ids, opaque here
  std::optional<int64_t> streak{};
  std::optional<std::string> streak_recorded_at{};  // "YYYY-MM-DD"
  std::optional<std::string> referral_source{};
  bool operator==(const User&) const = default;
};

json to_json(const User& u);

}  // namespace lorvo::domain::user

namespace lorvo::commands {
template <>
struct JsonRead<domain::user::User> {
  static Result<domain::user::User> read(const json& v);
};
}  // namespace lorvo::commands
