// User preferences: the row mapping of `user_preferences`, with the fallback
// of every column (a damaged value turns into its default, never an error),
// the additional languages joined with "::", and the gateway token sealed at
// rest (a value stored before sealing existed reads as the token itself).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <string_view>

#include "db/pool.h"
#include "db/row.h"
#include "db/value.h"
#include "domain/preferences.h"

namespace lorvo::db::preferences_queries {

// NULL gives none, the empty text an empty list, any other text its pieces
// between "::" (nothing trimmed, empty pieces kept).
std::optional<std::vector<std::string>> deserialize_additional_languages(
    const std::optional<std::string>& text);
std::optional<std::string> serialize_additional_languages(
    const std::optional<std::vector<std::string>>& languages);

DbResult<domain::preferences::UserPreferences> row_to_preferences(const Row& row);

// ?1..?37 of the upsert in record field order; the token sealed.
Params preferences_params(const domain::preferences::UserPreferences& p);

// The 37 columns in record field order, as both statements use them.
inline constexpr std::string_view kColumns =
    "user_id, transcription_mode, transcription_api_key_id, transcription_device, transcription_model_size, post_processing_mode, post_processing_api_key_id, post_processing_ollama_url, post_processing_ollama_model, agent_mode, agent_mode_api_key_id, openclaw_gateway_url, openclaw_token, active_tone_id, got_started_at, gpu_enumeration_enabled, paste_keybind, last_seen_feature, is_enterprise, language_switch_enabled, secondary_dictation_language, active_dictation_language, additional_dictation_languages, preferred_microphone, ignore_update_dialog, incognito_mode_enabled, incognito_mode_include_in_stats, dictation_pill_visibility, use_new_backend, realtime_output_enabled, remote_output_enabled, remote_target_device_id, remote_receiver_port, remote_receiver_auto_start, dictation_audio_dim, translation_target_language, translation_enabled";

// The row of one user, or none.
DbResult<std::optional<domain::preferences::UserPreferences>> fetch_preferences(Pool& pool, std::string_view user_id);
// Inserts the row or overwrites every column but user_id (absent values
// become NULL).
DbStatus upsert_preferences(Pool& pool, const domain::preferences::UserPreferences& p);

}  // namespace lorvo::db::preferences_queries
