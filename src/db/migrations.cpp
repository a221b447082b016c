// The migration list. Each entry is one schema version; its SQL text is
// frozen once released (the ledger stores its checksum), so changes to the
// schema are only ever appended as new versions.
#include "db/migrations.h"

namespace lorvo::db {
namespace {

constexpr Migration kMigrations[] = {
    {1, "create_users_table", R"sql(CREATE TABLE IF NOT EXISTS users (
    id INTEGER PRIMARY KEY,
    option_key_count INTEGER NOT NULL DEFAULT 0
);
)sql"},
    {2, "create_user_profiles_table", R"sql(CREATE TABLE IF NOT EXISTS user_profiles (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    bio TEXT NOT NULL,
    onboarded INTEGER NOT NULL DEFAULT 0 CHECK (onboarded IN (0, 1))
);
)sql"},
    {3, "create_transcriptions_table", R"sql(CREATE TABLE IF NOT EXISTS transcriptions (
    id TEXT PRIMARY KEY,
    transcript TEXT NOT NULL,
    timestamp INTEGER NOT NULL
);
)sql"},
    {4, "create_terms_table", R"sql(CREATE TABLE IF NOT EXISTS terms (
    id TEXT PRIMARY KEY,
    created_at INTEGER NOT NULL,
    created_by_user_id TEXT NOT NULL,
    source_value TEXT NOT NULL,
    destination_value TEXT NOT NULL,
    is_deleted INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_terms_created_at ON terms(created_at DESC);
CREATE INDEX IF NOT EXISTS idx_terms_is_deleted ON terms(is_deleted);
)sql"},
    {5, "create_hotkeys_table", R"sql(CREATE TABLE IF NOT EXISTS hotkeys (
    id TEXT PRIMARY KEY,
    action_name TEXT NOT NULL,
    keys TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_hotkeys_action_name ON hotkeys(action_name);
)sql"},
    {6, "drop_users_table", R"sql(DROP TABLE IF EXISTS users;
)sql"},
    {7, "add_user_preferred_microphone",
     R"sql(ALTER TABLE user_profiles ADD COLUMN preferred_microphone TEXT;
)sql"},
    {8, "add_user_play_interaction_chime",
     R"sql(ALTER TABLE user_profiles ADD COLUMN play_interaction_chime INTEGER NOT NULL DEFAULT 1;
)sql"},
    {9, "add_transcription_audio_columns",
     R"sql(ALTER TABLE transcriptions ADD COLUMN audio_path TEXT;
ALTER TABLE transcriptions ADD COLUMN audio_duration_ms INTEGER;
)sql"},
    {10, "create_api_keys_table", R"sql(CREATE TABLE IF NOT EXISTS api_keys (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    provider TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    salt TEXT NOT NULL,
    key_hash TEXT NOT NULL,
    key_ciphertext TEXT NOT NULL,
    key_suffix TEXT
);
CREATE INDEX IF NOT EXISTS idx_api_keys_created_at ON api_keys(created_at DESC);
)sql"},
    {11, "add_user_ai_preferences",
     R"sql(ALTER TABLE user_profiles ADD COLUMN preferred_transcription_mode TEXT;
ALTER TABLE user_profiles ADD COLUMN preferred_transcription_api_key_id TEXT;
ALTER TABLE user_profiles ADD COLUMN preferred_post_processing_mode TEXT;
ALTER TABLE user_profiles ADD COLUMN preferred_post_processing_api_key_id TEXT;
)sql"},
    {12, "add_transcription_inference_metadata",
     R"sql(ALTER TABLE transcriptions ADD COLUMN model_size TEXT;
ALTER TABLE transcriptions ADD COLUMN inference_device TEXT;
)sql"},
    {13, "add_terms_is_replacement",
     R"sql(ALTER TABLE terms ADD COLUMN is_replacement INTEGER NOT NULL DEFAULT 1;
)sql"},
    {14, "add_transcription_processing_metadata",
     R"sql(ALTER TABLE transcriptions ADD COLUMN raw_transcript TEXT;
ALTER TABLE transcriptions ADD COLUMN transcription_prompt TEXT;
ALTER TABLE transcriptions ADD COLUMN post_process_prompt TEXT;
ALTER TABLE transcriptions ADD COLUMN transcription_api_key_id TEXT;
ALTER TABLE transcriptions ADD COLUMN post_process_api_key_id TEXT;
ALTER TABLE transcriptions ADD COLUMN transcription_mode TEXT;
ALTER TABLE transcriptions ADD COLUMN post_process_mode TEXT;
ALTER TABLE transcriptions ADD COLUMN post_process_device TEXT;
)sql"},
    {15, "add_user_word_stats",
     R"sql(ALTER TABLE user_profiles ADD COLUMN words_this_month INTEGER NOT NULL DEFAULT 0;
ALTER TABLE user_profiles ADD COLUMN words_this_month_month TEXT;
ALTER TABLE user_profiles ADD COLUMN words_total INTEGER NOT NULL DEFAULT 0;
)sql"},
    {16, "create_user_preferences", R"sql(CREATE TABLE IF NOT EXISTS user_preferences (
    user_id TEXT PRIMARY KEY,
    transcription_mode TEXT,
    transcription_api_key_id TEXT,
    post_processing_mode TEXT,
    post_processing_api_key_id TEXT
);
INSERT INTO user_preferences (
    user_id,
    transcription_mode,
    transcription_api_key_id,
    post_processing_mode,
    post_processing_api_key_id
)
SELECT
    id,
    preferred_transcription_mode,
    preferred_transcription_api_key_id,
    preferred_post_processing_mode,
    preferred_post_processing_api_key_id
FROM user_profiles
WHERE id NOT IN (SELECT user_id FROM user_preferences);
)sql"},
    {17, "add_transcription_warnings",
     R"sql(ALTER TABLE transcriptions ADD COLUMN warnings_json TEXT;
)sql"},
    {18, "add_user_preferred_language",
     R"sql(ALTER TABLE user_profiles ADD COLUMN preferred_language TEXT;
)sql"},
    {19, "create_tones_table", R"sql(CREATE TABLE IF NOT EXISTS tones (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    prompt_template TEXT NOT NULL,
    is_system INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL,
    sort_order INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX idx_tones_is_system ON tones(is_system);
CREATE INDEX idx_tones_sort_order ON tones(sort_order);
ALTER TABLE user_preferences ADD COLUMN active_tone_id TEXT;
)sql"},
    {20, "create_app_targets_table", R"sql(CREATE TABLE IF NOT EXISTS app_targets (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_app_targets_created_at ON app_targets(created_at);
)sql"},
    {21, "add_app_target_tone_id", R"sql(ALTER TABLE app_targets ADD COLUMN tone_id TEXT;
)sql"},
    {22, "add_initial_tones_flag",
     R"sql(ALTER TABLE user_preferences ADD COLUMN has_created_initial_tones INTEGER NOT NULL DEFAULT 0;
)sql"},
    {23, "add_app_target_icon_path", R"sql(ALTER TABLE app_targets ADD COLUMN icon_path TEXT;
)sql"},
    {24, "cleanup_default_tones",
     R"sql(-- Built-in writing styles are no longer stored: only the user's own stay.
DELETE FROM tones WHERE is_system = 1;

CREATE TABLE IF NOT EXISTS tones_new (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    prompt_template TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    sort_order INTEGER NOT NULL DEFAULT 0
);
INSERT INTO tones_new (id, name, prompt_template, created_at, sort_order)
SELECT id, name, prompt_template, created_at, sort_order FROM tones;
DROP TABLE tones;
ALTER TABLE tones_new RENAME TO tones;
DROP INDEX IF EXISTS idx_tones_is_system;
CREATE INDEX IF NOT EXISTS idx_tones_sort_order ON tones(sort_order);

CREATE TABLE IF NOT EXISTS user_preferences_new (
    user_id TEXT PRIMARY KEY,
    transcription_mode TEXT,
    transcription_api_key_id TEXT,
    post_processing_mode TEXT,
    post_processing_api_key_id TEXT,
    active_tone_id TEXT
);
INSERT INTO user_preferences_new (
    user_id,
    transcription_mode,
    transcription_api_key_id,
    post_processing_mode,
    post_processing_api_key_id,
    active_tone_id
)
SELECT
    user_id,
    transcription_mode,
    transcription_api_key_id,
    post_processing_mode,
    post_processing_api_key_id,
    active_tone_id
FROM user_preferences;
DROP TABLE user_preferences;
ALTER TABLE user_preferences_new RENAME TO user_preferences;
)sql"},
    {25, "add_user_preferences_device",
     R"sql(ALTER TABLE user_preferences ADD COLUMN transcription_device TEXT;
ALTER TABLE user_preferences ADD COLUMN transcription_model_size TEXT;
)sql"},
    {26, "add_api_key_model", R"sql(ALTER TABLE api_keys ADD COLUMN transcription_model TEXT;
ALTER TABLE api_keys ADD COLUMN post_processing_model TEXT;
)sql"},
    {27, "add_user_preferences_ollama",
     R"sql(ALTER TABLE user_preferences ADD COLUMN post_processing_ollama_url TEXT;
ALTER TABLE user_preferences ADD COLUMN post_processing_ollama_model TEXT;
)sql"},
    {28, "add_user_has_finished_tutorial",
     R"sql(ALTER TABLE user_profiles ADD COLUMN has_finished_tutorial INTEGER NOT NULL DEFAULT 0;
)sql"},
    {29, "add_user_preferences_got_started_at",
     R"sql(ALTER TABLE user_preferences ADD COLUMN got_started_at INTEGER;
)sql"},
    {30, "add_gpu_enumeration_enabled",
     R"sql(ALTER TABLE user_preferences ADD COLUMN gpu_enumeration_enabled INTEGER NOT NULL DEFAULT 0;
)sql"},
    {31, "add_paste_keybind", R"sql(ALTER TABLE user_preferences ADD COLUMN paste_keybind TEXT;
)sql"},
    {32, "add_app_target_paste_keybind",
     R"sql(ALTER TABLE app_targets ADD COLUMN paste_keybind TEXT;
)sql"},
    {33, "add_transcription_timing_metrics",
     R"sql(ALTER TABLE transcriptions ADD COLUMN transcription_duration_ms INTEGER;
ALTER TABLE transcriptions ADD COLUMN postprocess_duration_ms INTEGER;
)sql"},
    {34, "add_api_key_openrouter_config",
     R"sql(ALTER TABLE api_keys ADD COLUMN openrouter_config TEXT;
)sql"},
    {35, "add_api_key_base_url", R"sql(ALTER TABLE api_keys ADD COLUMN base_url TEXT;
)sql"},
    {36, "add_api_key_azure_region", R"sql(ALTER TABLE api_keys ADD COLUMN azure_region TEXT;
)sql"},
    {37, "add_agent_mode", R"sql(ALTER TABLE user_preferences ADD COLUMN agent_mode TEXT;
ALTER TABLE user_preferences ADD COLUMN agent_mode_api_key_id TEXT;
)sql"},
    {38, "add_last_seen_feature",
     R"sql(ALTER TABLE user_preferences ADD COLUMN last_seen_feature TEXT DEFAULT NULL;
)sql"},
    {39, "add_is_enterprise",
     R"sql(ALTER TABLE user_preferences ADD COLUMN is_enterprise INTEGER DEFAULT 0;
)sql"},
    {40, "add_language_switch",
     R"sql(ALTER TABLE user_preferences ADD COLUMN language_switch_enabled INTEGER NOT NULL DEFAULT 0;
ALTER TABLE user_preferences ADD COLUMN secondary_dictation_language TEXT;
ALTER TABLE user_preferences ADD COLUMN active_dictation_language TEXT;
)sql"},
    {41, "move_microphone_to_preferences",
     R"sql(-- The application moves the microphone choice itself, once, and then sets
-- has_migrated_preferred_microphone; nothing is copied here.
ALTER TABLE user_preferences ADD COLUMN preferred_microphone TEXT;
ALTER TABLE user_profiles ADD COLUMN has_migrated_preferred_microphone INTEGER NOT NULL DEFAULT 0;
)sql"},
    {42, "add_user_cohort", R"sql(ALTER TABLE user_profiles ADD COLUMN cohort TEXT;
)sql"},
    {43, "add_ignore_update_dialog",
     R"sql(ALTER TABLE user_preferences ADD COLUMN ignore_update_dialog INTEGER NOT NULL DEFAULT 0;
)sql"},
    {44, "add_user_company_title", R"sql(ALTER TABLE user_profiles ADD COLUMN company TEXT;
ALTER TABLE user_profiles ADD COLUMN title TEXT;
)sql"},
    {45, "add_incognito_mode",
     R"sql(ALTER TABLE user_preferences ADD COLUMN incognito_mode_enabled INTEGER NOT NULL DEFAULT 0;
ALTER TABLE user_preferences ADD COLUMN incognito_mode_include_in_stats INTEGER NOT NULL DEFAULT 0;
)sql"},
    {46, "add_dictation_pill_visibility",
     R"sql(ALTER TABLE user_preferences ADD COLUMN dictation_pill_visibility TEXT NOT NULL DEFAULT 'while_active';
)sql"},
    {47, "add_transcription_sanitized_transcript",
     R"sql(ALTER TABLE transcriptions ADD COLUMN sanitized_transcript TEXT;
)sql"},
    {48, "add_user_styling_mode", R"sql(ALTER TABLE user_profiles ADD COLUMN styling_mode TEXT;
)sql"},
    {49, "add_user_selected_tone_id",
     R"sql(ALTER TABLE user_profiles ADD COLUMN selected_tone_id TEXT;
)sql"},
    {50, "add_user_active_tone_ids",
     R"sql(ALTER TABLE user_profiles ADD COLUMN active_tone_ids TEXT;
)sql"},
    {51, "add_additional_dictation_languages",
     R"sql(ALTER TABLE user_preferences ADD COLUMN additional_dictation_languages TEXT;
)sql"},
    {52, "add_use_new_backend",
     R"sql(ALTER TABLE user_preferences ADD COLUMN use_new_backend INTEGER NOT NULL DEFAULT 0;
)sql"},
    {53, "add_openclaw_preferences",
     R"sql(ALTER TABLE user_preferences ADD COLUMN openclaw_gateway_url TEXT;
ALTER TABLE user_preferences ADD COLUMN openclaw_token TEXT;
)sql"},
    {54, "add_user_streak", R"sql(ALTER TABLE user_profiles ADD COLUMN streak INTEGER;
ALTER TABLE user_profiles ADD COLUMN streak_recorded_at TEXT;
)sql"},
    {55, "add_user_referral_source",
     R"sql(ALTER TABLE user_profiles ADD COLUMN referral_source TEXT;
)sql"},
    {56, "add_api_key_include_v1_path",
     R"sql(ALTER TABLE api_keys ADD COLUMN include_v1_path INTEGER DEFAULT 1;
)sql"},
    {57, "add_realtime_output",
     R"sql(ALTER TABLE user_preferences ADD COLUMN realtime_output_enabled INTEGER NOT NULL DEFAULT 0;
)sql"},
    {58, "add_remote_output_and_paired_devices",
     R"sql(ALTER TABLE user_preferences ADD COLUMN remote_output_enabled INTEGER NOT NULL DEFAULT 0;
ALTER TABLE user_preferences ADD COLUMN remote_target_device_id TEXT;

CREATE TABLE IF NOT EXISTS paired_remote_devices (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    platform TEXT NOT NULL,
    role TEXT NOT NULL,
    shared_secret TEXT NOT NULL,
    paired_at TEXT NOT NULL,
    last_seen_at TEXT,
    last_known_address TEXT,
    trusted INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX IF NOT EXISTS idx_paired_remote_devices_paired_at ON paired_remote_devices(paired_at);
)sql"},
    {59, "remote_output_and_devices_compatibility_noop",
     R"sql(-- Version 58 already shipped this schema change on earlier remote-tunnel branch builds.
SELECT 1;
)sql"},
    {60, "add_remote_receiver_port",
     R"sql(ALTER TABLE user_preferences ADD COLUMN remote_receiver_port INTEGER;
)sql"},
    {61, "add_remote_receiver_auto_start",
     R"sql(ALTER TABLE user_preferences ADD COLUMN remote_receiver_auto_start INTEGER NOT NULL DEFAULT 0;
)sql"},
    {62, "add_transcription_remote_status",
     R"sql(ALTER TABLE transcriptions ADD COLUMN remote_status TEXT;
ALTER TABLE transcriptions ADD COLUMN remote_device_id TEXT;
)sql"},
    {63, "create_conversations_and_chat_messages_tables",
     R"sql(CREATE TABLE IF NOT EXISTS conversations (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_conversations_updated_at ON conversations(updated_at DESC);

CREATE TABLE IF NOT EXISTS chat_messages (
    id TEXT PRIMARY KEY,
    conversation_id TEXT NOT NULL,
    role TEXT NOT NULL,
    content TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    metadata TEXT,
    FOREIGN KEY (conversation_id) REFERENCES conversations(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_chat_messages_conversation_created ON chat_messages(conversation_id, created_at ASC);
)sql"},
    {64, "add_dictation_audio_dim",
     R"sql(ALTER TABLE user_preferences ADD COLUMN dictation_audio_dim REAL DEFAULT 1.0;
)sql"},
    {65, "add_translation_target_language",
     R"sql(ALTER TABLE user_preferences ADD COLUMN translation_target_language TEXT;
)sql"},
    {66, "add_translation_enabled",
     R"sql(ALTER TABLE user_preferences ADD COLUMN translation_enabled INTEGER NOT NULL DEFAULT 0;
)sql"},
    {67, "reset_title_derived_app_targets",
     R"sql(-- Targets used to be keyed on the focused window's title, which left one row
-- per document; identity now comes from the executable. Only the targets the
-- user configured with a writing style or a paste keybind are kept.
DELETE FROM app_targets WHERE tone_id IS NULL AND paste_keybind IS NULL;
)sql"},
    {68, "clear_placeholder_user_name",
     R"sql(-- "Local User" was the placeholder name of a user who had not signed in; an
-- unnamed profile stays unnamed until the user sets a name.
UPDATE user_profiles SET name = '' WHERE id = 'local-user-id' AND name = 'Local User';
)sql"},
    {69, "add_transcriptions_timestamp_index",
     R"sql(-- The history is listed newest first, a page at a time.
CREATE INDEX IF NOT EXISTS idx_transcriptions_timestamp ON transcriptions(timestamp DESC);
)sql"},
};

}  // namespace

std::span<const Migration> migrations() {
  return kMigrations;
}

}  // namespace lorvo::db
