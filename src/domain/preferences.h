// The user's settings, one record per user. Written with all 37 keys, absent
// values as null. When read only userId is required: a missing flag is false,
// dictationPillVisibility "while_active" and dictationAudioDim 1.0. The
// gateway token is plain here; the row keeps it sealed (db/preferences_queries).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/record_reader.h"

namespace lorvo::domain::preferences {

std::string default_dictation_pill_visibility();  // "while_active"
inline constexpr double kDefaultDictationAudioDim = 1.0;

// The initialisers double as the reader's defaults: read_record begins with a default-built struct
// and overwrites only the fields it is given. Changing one here therefore changes what a record
// without that key reads as.
struct UserPreferences {
  // Empty in a default-built struct, yet the reader fails with "missing field `userId`" when an
  // object lacks it.
  std::string user_id{};
  std::optional<std::string> transcription_mode{};
  std::optional<std::string> transcription_api_key_id{};
  std::optional<std::string> transcription_device{};
  std::optional<std::string> transcription_model_size{};
  std::optional<std::string> post_processing_mode{};
  std::optional<std::string> post_processing_api_key_id{};
  std::optional<std::string> post_processing_ollama_url{};
  std::optional<std::string> post_processing_ollama_model{};
  std::optional<std::string> agent_mode{};
  std::optional<std::string> agent_mode_api_key_id{};
  std::optional<std::string> openclaw_gateway_url{};
  std::optional<std::string> openclaw_token{};
  std::optional<std::string> active_tone_id{};
  // None is written as null and so stays distinct from a stored 0.
  std::optional<int64_t> got_started_at{};
  bool gpu_enumeration_enabled = false;
  std::optional<std::string> paste_keybind{};
  std::optional<std::string> last_seen_feature{};
  bool is_enterprise = false;
  bool language_switch_enabled = false;
  std::optional<std::string> secondary_dictation_language{};
  std::optional<std::string> active_dictation_language{};
  std::optional<std::vector<std::string>> additional_dictation_languages{};
  std::optional<std::string> preferred_microphone{};
  bool ignore_update_dialog = false;
  bool incognito_mode_enabled = false;
  bool incognito_mode_include_in_stats = false;
  std::string dictation_pill_visibility = default_dictation_pill_visibility();
  bool use_new_backend = false;
  bool realtime_output_enabled = false;
  bool remote_output_enabled = false;
  std::optional<std::string> remote_target_device_id{};
  std::optional<int64_t> remote_receiver_port{};
  bool remote_receiver_auto_start = false;
  double dictation_audio_dim = kDefaultDictationAudioDim;
  std::optional<std::string> translation_target_language{};
  bool translation_enabled = false;
  // Compares member by member, dictation_audio_dim exactly; a NaN there would make a record
  // unequal to itself.
  bool operator==(const UserPreferences&) const = default;
};

json to_json(const UserPreferences& p);

}  // namespace lorvo::domain::preferences

namespace lorvo::commands {
// The specialisation has to be declared before the first use of JsonRead for this type, so code
// that reads preferences needs this header.
template <>
struct JsonRead<domain::preferences::UserPreferences> {
  // Gives either a complete record or an error; a record half filled when a bad value turns up is
  // dropped.
  static Result<domain::preferences::UserPreferences> read(const json& v);
};
}  // namespace lorvo::commands
