/*
 * Moves one user's preferences between a `user_preferences` row and the record in memory. Reading
 * selects the shared column list, then maps the row column by column, unsealing the token and
 * splitting the language list on the way. Writing runs the reverse conversions into a positional
 * parameter list and hands it to a single insert-or-update statement. The column list, the
 * parameter list and the numbered placeholders must stay in the same order, because values are
 * bound by position while reads go by name.
 */
#include "db/preferences_queries.h"

#include <fmt/format.h>

#include "db/query_results.h"
#include "utils/key_protection.h"

namespace lorvo::db::preferences_queries {

// Cuts the text at each "::" from left to right; whatever follows the last separator is the final
// piece. "en::de" finds the separator at 2, stores "en", restarts at 4, finds no more and stores
// "de". "en::" gives "en" and an empty piece.
std::optional<std::vector<std::string>> deserialize_additional_languages(
    const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::vector<std::string> out;
  // Without this early return the loop would turn the empty text into a list holding one empty
  // piece, and an empty list would not survive being stored and read back.
  if (text->empty()) return out;
  size_t start = 0;
  for (;;) {
    size_t at = text->find("::", start);
    if (at == std::string::npos) {
      out.push_back(text->substr(start));
      return out;
    }
    out.push_back(text->substr(start, at - start));
    // Steps over both characters of the separator. The result is at most the text's length, where
    // find and substr are still valid, so a trailing "::" ends cleanly.
    start = at + 2;
  }
}

// The inverse of the split: absent stays absent, which is bound as NULL, and an empty list becomes
// the empty text, so the two states remain distinct in the column. {"en", "de"} becomes "en::de".
std::optional<std::string> serialize_additional_languages(
    const std::optional<std::vector<std::string>>& languages) {
  if (!languages) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < languages->size(); ++i) {
    // The separator goes before each piece but the first, so none is left at the end to be read
    // back as an extra empty piece.
    if (i) out += "::";
    out += (*languages)[i];
  }
  return out;
}

// Builds the record field by field. The reads go by column name, so their order here does not
// matter, but a misspelt name would not show as an error: outside user_id it simply gives the
// fallback.
DbResult<domain::preferences::UserPreferences> row_to_preferences(const Row& row) {
  domain::preferences::UserPreferences p;
  // The one column without a fallback: a row whose user_id is missing, NULL or not valid text
  // fails the whole mapping, since the record could not be tied to a user.
  auto user_id = row.get<std::string>("user_id");
  if (!user_id) return fail(std::move(user_id).error());
  p.user_id = std::move(*user_id);
  // Reading as an optional lets NULL decode successfully to none; a missing column, another
  // storage class or invalid UTF-8 ends up as none too, through the fallback.
  auto text = [&](const char* column) {
    return row.get_or<std::optional<std::string>>(column, std::nullopt);
  };
  // NULL does not decode as a bool, so it takes the fallback and reads as false, as does a flag
  // stored as text. Any non-zero integer reads as true.
  auto flag = [&](const char* column) { return row.get_or<bool>(column, false); };
  p.transcription_mode = text("transcription_mode");
  p.transcription_api_key_id = text("transcription_api_key_id");
  p.transcription_device = text("transcription_device");
  p.transcription_model_size = text("transcription_model_size");
  p.post_processing_mode = text("post_processing_mode");
  p.post_processing_api_key_id = text("post_processing_api_key_id");
  p.post_processing_ollama_url = text("post_processing_ollama_url");
  p.post_processing_ollama_model = text("post_processing_ollama_model");
  p.agent_mode = text("agent_mode");
  p.agent_mode_api_key_id = text("agent_mode_api_key_id");
  p.openclaw_gateway_url = text("openclaw_gateway_url");
  // The column holds the sealed form, so it has to be unsealed before it reaches the record. A
  // NULL column skips the step and leaves the field unset.
  if (auto stored = text("openclaw_token")) {
    auto token = system::crypto::unseal_secret(*stored);
    if (token) p.openclaw_token = std::move(*token);  // unreadable: absent, like any damaged column
  }
  p.active_tone_id = text("active_tone_id");
  p.got_started_at = row.get_or<std::optional<int64_t>>("got_started_at", std::nullopt);
  p.gpu_enumeration_enabled = flag("gpu_enumeration_enabled");
  p.paste_keybind = text("paste_keybind");
  p.last_seen_feature = text("last_seen_feature");
  p.is_enterprise = flag("is_enterprise");
  p.language_switch_enabled = flag("language_switch_enabled");
  p.secondary_dictation_language = text("secondary_dictation_language");
  p.active_dictation_language = text("active_dictation_language");
  // A damaged column arrives here as none, so it yields an absent list rather than an empty one.
  p.additional_dictation_languages =
      deserialize_additional_languages(text("additional_dictation_languages"));
  p.preferred_microphone = text("preferred_microphone");
  p.ignore_update_dialog = flag("ignore_update_dialog");
  p.incognito_mode_enabled = flag("incognito_mode_enabled");
  p.incognito_mode_include_in_stats = flag("incognito_mode_include_in_stats");
  // Read as a plain string, not an optional, so that NULL counts as a type mismatch and gives the
  // default; the field therefore holds some text whatever the column contains.
  p.dictation_pill_visibility = row.get_or<std::string>(
      "dictation_pill_visibility", domain::preferences::default_dictation_pill_visibility());
  p.use_new_backend = flag("use_new_backend");
  p.realtime_output_enabled = flag("realtime_output_enabled");
  p.remote_output_enabled = flag("remote_output_enabled");
  p.remote_target_device_id = text("remote_target_device_id");
  p.remote_receiver_port = row.get_or<std::optional<int64_t>>("remote_receiver_port", std::nullopt);
  p.remote_receiver_auto_start = flag("remote_receiver_auto_start");
  // An INTEGER value is accepted as well, so a stored 1 reads as 1.0; NULL or text gives the
  // default.
  p.dictation_audio_dim =
      row.get_or<double>("dictation_audio_dim", domain::preferences::kDefaultDictationAudioDim);
  p.translation_target_language = text("translation_target_language");
  p.translation_enabled = flag("translation_enabled");
  return p;
}

// The position in this list is the placeholder number: user_id is ?1, the token ?13, the joined
// languages ?23 and translation_enabled ?37. Inserting a field in the middle shifts all the later
// ones, so kColumns must change in the same place.
Params preferences_params(const domain::preferences::UserPreferences& p) {
  // Stays none when the record has no token, which stores NULL instead of a sealed empty value.
  std::optional<std::string> token;
  if (p.openclaw_token) token = system::crypto::seal_secret(*p.openclaw_token);
  return {p.user_id,
          p.transcription_mode,
          p.transcription_api_key_id,
          p.transcription_device,
          p.transcription_model_size,
          p.post_processing_mode,
          p.post_processing_api_key_id,
          p.post_processing_ollama_url,
          p.post_processing_ollama_model,
          p.agent_mode,
          p.agent_mode_api_key_id,
          p.openclaw_gateway_url,
          token,
          p.active_tone_id,
          p.got_started_at,
          p.gpu_enumeration_enabled,
          p.paste_keybind,
          p.last_seen_feature,
          p.is_enterprise,
          p.language_switch_enabled,
          p.secondary_dictation_language,
          p.active_dictation_language,
          serialize_additional_languages(p.additional_dictation_languages),
          p.preferred_microphone,
          p.ignore_update_dialog,
          p.incognito_mode_enabled,
          p.incognito_mode_include_in_stats,
          p.dictation_pill_visibility,
          p.use_new_backend,
          p.realtime_output_enabled,
          p.remote_output_enabled,
          p.remote_target_device_id,
          p.remote_receiver_port,
          p.remote_receiver_auto_start,
          p.dictation_audio_dim,
          p.translation_target_language,
          p.translation_enabled};
}

// A user without a row is a success holding none; an error means that the statement failed or that
// the row's user_id could not be decoded.
DbResult<std::optional<domain::preferences::UserPreferences>> fetch_preferences(Pool& pool, std::string_view user_id) {
  // Built once, on the first call, and then shared by later ones; the initialisation of a local
  // static is thread-safe. The user id is bound as a parameter and is not part of the text.
  static const std::string kSql = fmt::format("SELECT {} FROM user_preferences WHERE user_id = ?1 LIMIT 1", kColumns);
  auto row = pool.fetch_optional(kSql, {user_id});
  if (!row) return fail(std::move(row).error());
  return map_optional_row(*row, row_to_preferences);
}

DbStatus upsert_preferences(Pool& pool, const domain::preferences::UserPreferences& p) {
  // `excluded` names the row the insert tried to add, so a conflict copies the new values over the
  // old ones. SQLite accepts this conflict target only if user_id has a primary key or unique
  // constraint. A new column needs an entry in kColumns, a placeholder, an assignment in the SET
  // list, a value in preferences_params and a read in row_to_preferences; without the assignment
  // it would be stored on the first insert but not on later updates.
  static const std::string kSql = fmt::format(
      "INSERT INTO user_preferences ( {} ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32, ?33, ?34, ?35, ?36, ?37) ON CONFLICT(user_id) DO UPDATE SET transcription_mode = excluded.transcription_mode, transcription_api_key_id = excluded.transcription_api_key_id, transcription_device = excluded.transcription_device, transcription_model_size = excluded.transcription_model_size, post_processing_mode = excluded.post_processing_mode, post_processing_api_key_id = excluded.post_processing_api_key_id, post_processing_ollama_url = excluded.post_processing_ollama_url, post_processing_ollama_model = excluded.post_processing_ollama_model, agent_mode = excluded.agent_mode, agent_mode_api_key_id = excluded.agent_mode_api_key_id, openclaw_gateway_url = excluded.openclaw_gateway_url, openclaw_token = excluded.openclaw_token, active_tone_id = excluded.active_tone_id, got_started_at = excluded.got_started_at, gpu_enumeration_enabled = excluded.gpu_enumeration_enabled, paste_keybind = excluded.paste_keybind, last_seen_feature = excluded.last_seen_feature, is_enterprise = excluded.is_enterprise, language_switch_enabled = excluded.language_switch_enabled, secondary_dictation_language = excluded.secondary_dictation_language, active_dictation_language = excluded.active_dictation_language, additional_dictation_languages = excluded.additional_dictation_languages, preferred_microphone = excluded.preferred_microphone, ignore_update_dialog = excluded.ignore_update_dialog, incognito_mode_enabled = excluded.incognito_mode_enabled, incognito_mode_include_in_stats = excluded.incognito_mode_include_in_stats, dictation_pill_visibility = excluded.dictation_pill_visibility, use_new_backend = excluded.use_new_backend, realtime_output_enabled = excluded.realtime_output_enabled, remote_output_enabled = excluded.remote_output_enabled, remote_target_device_id = excluded.remote_target_device_id, remote_receiver_port = excluded.remote_receiver_port, remote_receiver_auto_start = excluded.remote_receiver_auto_start, dictation_audio_dim = excluded.dictation_audio_dim, translation_target_language = excluded.translation_target_language, translation_enabled = excluded.translation_enabled",
      kColumns);
  return status_of(pool.execute(kSql, preferences_params(p)));
}

}  // namespace lorvo::db::preferences_queries
