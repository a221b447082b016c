/*
 * Converts the user's settings to JSON and back. to_json writes one key per member; the reader
 * goes the other way through a table that pairs each key with a member, which read_record walks to
 * fill a UserPreferences. The two sides share no list of keys, so their spellings have to be kept
 * alike by hand. A new setting needs a struct member, a line in to_json and a row in the table:
 * without the row, read_record skips the key as unknown and the member keeps its default.
 */
#include "domain/preferences.h"

namespace lorvo::domain::preferences {

// Called by the member initialiser in UserPreferences, so a fresh struct and a record read without
// dictationPillVisibility get the same text.
std::string default_dictation_pill_visibility() {
  return "while_active";
}

// Optional members go through put_or_null, which writes an explicit null where there is no value;
// the others are assigned directly, having no absent state.
json to_json(const UserPreferences& p) {
  json out = json::object();
  out["userId"] = p.user_id;
  put_or_null(out, "transcriptionMode", p.transcription_mode);
  put_or_null(out, "transcriptionApiKeyId", p.transcription_api_key_id);
  put_or_null(out, "transcriptionDevice", p.transcription_device);
  put_or_null(out, "transcriptionModelSize", p.transcription_model_size);
  put_or_null(out, "postProcessingMode", p.post_processing_mode);
  put_or_null(out, "postProcessingApiKeyId", p.post_processing_api_key_id);
  put_or_null(out, "postProcessingOllamaUrl", p.post_processing_ollama_url);
  put_or_null(out, "postProcessingOllamaModel", p.post_processing_ollama_model);
  put_or_null(out, "agentMode", p.agent_mode);
  put_or_null(out, "agentModeApiKeyId", p.agent_mode_api_key_id);
  put_or_null(out, "openclawGatewayUrl", p.openclaw_gateway_url);
  put_or_null(out, "openclawToken", p.openclaw_token);
  put_or_null(out, "activeToneId", p.active_tone_id);
  put_or_null(out, "gotStartedAt", p.got_started_at);
  out["gpuEnumerationEnabled"] = p.gpu_enumeration_enabled;
  put_or_null(out, "pasteKeybind", p.paste_keybind);
  put_or_null(out, "lastSeenFeature", p.last_seen_feature);
  out["isEnterprise"] = p.is_enterprise;
  out["languageSwitchEnabled"] = p.language_switch_enabled;
  put_or_null(out, "secondaryDictationLanguage", p.secondary_dictation_language);
  put_or_null(out, "activeDictationLanguage", p.active_dictation_language);
  // No list and an empty list stay apart: the first is written as null, the second as [].
  put_or_null(out, "additionalDictationLanguages", p.additional_dictation_languages);
  put_or_null(out, "preferredMicrophone", p.preferred_microphone);
  out["ignoreUpdateDialog"] = p.ignore_update_dialog;
  out["incognitoModeEnabled"] = p.incognito_mode_enabled;
  out["incognitoModeIncludeInStats"] = p.incognito_mode_include_in_stats;
  out["dictationPillVisibility"] = p.dictation_pill_visibility;
  out["useNewBackend"] = p.use_new_backend;
  out["realtimeOutputEnabled"] = p.realtime_output_enabled;
  out["remoteOutputEnabled"] = p.remote_output_enabled;
  put_or_null(out, "remoteTargetDeviceId", p.remote_target_device_id);
  put_or_null(out, "remoteReceiverPort", p.remote_receiver_port);
  out["remoteReceiverAutoStart"] = p.remote_receiver_auto_start;
  // JSON has no NaN or infinity, and nlohmann dumps either as null, so only a finite value comes
  // out as a number.
  out["dictationAudioDim"] = p.dictation_audio_dim;
  put_or_null(out, "translationTargetLanguage", p.translation_target_language);
  out["translationEnabled"] = p.translation_enabled;
  return out;
}

}  // namespace lorvo::domain::preferences

namespace lorvo::commands {
using domain::preferences::UserPreferences;

// The object {"userId":"u1"} and the array ["u1"] both give a record with the other 36 fields at
// their defaults. An empty array fails with "invalid length 0, expected struct UserPreferences
// with 37 elements", because the first field is required. kDefaulted covers absence only: a null
// that is given still goes to the reader of the member's type, also for a flag.
Result<UserPreferences> JsonRead<UserPreferences>::read(const json& v) {
  // Every field after userId is defaulted, in the object and the array form.
  constexpr auto kDef = domain::Presence::kDefaulted;
  using P = UserPreferences;
  // Built on the first call and reused by later ones. The order of the rows is the order of the
  // array form, so a new row belongs at the end; one put in the middle would make every later
  // element of an existing array land in the wrong member. Each row's reader is chosen by the
  // member's type, so changing that type in the struct also changes which JSON values are
  // accepted.
  static const std::vector<domain::Field<P>> fields = {
      domain::field("userId", &P::user_id),
      domain::field("transcriptionMode", &P::transcription_mode, kDef),
      domain::field("transcriptionApiKeyId", &P::transcription_api_key_id, kDef),
      domain::field("transcriptionDevice", &P::transcription_device, kDef),
      domain::field("transcriptionModelSize", &P::transcription_model_size, kDef),
      domain::field("postProcessingMode", &P::post_processing_mode, kDef),
      domain::field("postProcessingApiKeyId", &P::post_processing_api_key_id, kDef),
      domain::field("postProcessingOllamaUrl", &P::post_processing_ollama_url, kDef),
      domain::field("postProcessingOllamaModel", &P::post_processing_ollama_model, kDef),
      domain::field("agentMode", &P::agent_mode, kDef),
      domain::field("agentModeApiKeyId", &P::agent_mode_api_key_id, kDef),
      domain::field("openclawGatewayUrl", &P::openclaw_gateway_url, kDef),
      domain::field("openclawToken", &P::openclaw_token, kDef),
      domain::field("activeToneId", &P::active_tone_id, kDef),
      domain::field("gotStartedAt", &P::got_started_at, kDef),
      domain::field("gpuEnumerationEnabled", &P::gpu_enumeration_enabled, kDef),
      domain::field("pasteKeybind", &P::paste_keybind, kDef),
      domain::field("lastSeenFeature", &P::last_seen_feature, kDef),
      domain::field("isEnterprise", &P::is_enterprise, kDef),
      domain::field("languageSwitchEnabled", &P::language_switch_enabled, kDef),
      domain::field("secondaryDictationLanguage", &P::secondary_dictation_language, kDef),
      domain::field("activeDictationLanguage", &P::active_dictation_language, kDef),
      domain::field("additionalDictationLanguages", &P::additional_dictation_languages, kDef),
      domain::field("preferredMicrophone", &P::preferred_microphone, kDef),
      domain::field("ignoreUpdateDialog", &P::ignore_update_dialog, kDef),
      domain::field("incognitoModeEnabled", &P::incognito_mode_enabled, kDef),
      domain::field("incognitoModeIncludeInStats", &P::incognito_mode_include_in_stats, kDef),
      domain::field("dictationPillVisibility", &P::dictation_pill_visibility, kDef),
      domain::field("useNewBackend", &P::use_new_backend, kDef),
      domain::field("realtimeOutputEnabled", &P::realtime_output_enabled, kDef),
      domain::field("remoteOutputEnabled", &P::remote_output_enabled, kDef),
      domain::field("remoteTargetDeviceId", &P::remote_target_device_id, kDef),
      domain::field("remoteReceiverPort", &P::remote_receiver_port, kDef),
      domain::field("remoteReceiverAutoStart", &P::remote_receiver_auto_start, kDef),
      domain::field("dictationAudioDim", &P::dictation_audio_dim, kDef),
      domain::field("translationTargetLanguage", &P::translation_target_language, kDef),
      domain::field("translationEnabled", &P::translation_enabled, kDef),
  };
  // No initial record is passed, so read_record starts from UserPreferences{} and the member
  // initialisers in the header become the defaults. The name given here appears in the error texts
  // for a wrong length or a wrong type.
  return domain::read_record(v, "UserPreferences", fields);
}

}  // namespace lorvo::commands
