-- index idx_api_keys_created_at on api_keys
CREATE INDEX idx_api_keys_created_at ON api_keys(created_at DESC);
-- index idx_app_targets_created_at on app_targets
CREATE INDEX idx_app_targets_created_at ON app_targets(created_at);
-- index idx_chat_messages_conversation_created on chat_messages
CREATE INDEX idx_chat_messages_conversation_created ON chat_messages(conversation_id, created_at ASC);
-- index idx_conversations_updated_at on conversations
CREATE INDEX idx_conversations_updated_at ON conversations(updated_at DESC);
-- index idx_hotkeys_action_name on hotkeys
CREATE INDEX idx_hotkeys_action_name ON hotkeys(action_name);
-- index idx_paired_remote_devices_paired_at on paired_remote_devices
CREATE INDEX idx_paired_remote_devices_paired_at ON paired_remote_devices(paired_at);
-- index idx_terms_created_at on terms
CREATE INDEX idx_terms_created_at ON terms(created_at DESC);
-- index idx_terms_is_deleted on terms
CREATE INDEX idx_terms_is_deleted ON terms(is_deleted);
-- index idx_tones_sort_order on tones
CREATE INDEX idx_tones_sort_order ON tones(sort_order);
-- index idx_transcriptions_timestamp on transcriptions
CREATE INDEX idx_transcriptions_timestamp ON transcriptions(timestamp DESC);
-- table _lorvo_migrations on _lorvo_migrations
CREATE TABLE _lorvo_migrations (
    version INTEGER PRIMARY KEY,
    description TEXT NOT NULL,
    installed_on INTEGER NOT NULL,
    success INTEGER NOT NULL,
    checksum BLOB NOT NULL,
    execution_time INTEGER NOT NULL
);
-- table api_keys on api_keys
CREATE TABLE api_keys (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    provider TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    salt TEXT NOT NULL,
    key_hash TEXT NOT NULL,
    key_ciphertext TEXT NOT NULL,
    key_suffix TEXT
, transcription_model TEXT, post_processing_model TEXT, openrouter_config TEXT, base_url TEXT, azure_region TEXT, include_v1_path INTEGER DEFAULT 1);
-- table app_targets on app_targets
CREATE TABLE app_targets (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    created_at TEXT NOT NULL
, tone_id TEXT, icon_path TEXT, paste_keybind TEXT);
-- table chat_messages on chat_messages
CREATE TABLE chat_messages (
    id TEXT PRIMARY KEY,
    conversation_id TEXT NOT NULL,
    role TEXT NOT NULL,
    content TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    metadata TEXT,
    FOREIGN KEY (conversation_id) REFERENCES conversations(id) ON DELETE CASCADE
);
-- table conversations on conversations
CREATE TABLE conversations (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
-- table hotkeys on hotkeys
CREATE TABLE hotkeys (
    id TEXT PRIMARY KEY,
    action_name TEXT NOT NULL,
    keys TEXT NOT NULL
);
-- table paired_remote_devices on paired_remote_devices
CREATE TABLE paired_remote_devices (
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
-- table terms on terms
CREATE TABLE terms (
    id TEXT PRIMARY KEY,
    created_at INTEGER NOT NULL,
    created_by_user_id TEXT NOT NULL,
    source_value TEXT NOT NULL,
    destination_value TEXT NOT NULL,
    is_deleted INTEGER NOT NULL DEFAULT 0
, is_replacement INTEGER NOT NULL DEFAULT 1);
-- table tones on tones
CREATE TABLE "tones" (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    prompt_template TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    sort_order INTEGER NOT NULL DEFAULT 0
);
-- table transcriptions on transcriptions
CREATE TABLE transcriptions (
    id TEXT PRIMARY KEY,
    transcript TEXT NOT NULL,
    timestamp INTEGER NOT NULL
, audio_path TEXT, audio_duration_ms INTEGER, model_size TEXT, inference_device TEXT, raw_transcript TEXT, transcription_prompt TEXT, post_process_prompt TEXT, transcription_api_key_id TEXT, post_process_api_key_id TEXT, transcription_mode TEXT, post_process_mode TEXT, post_process_device TEXT, warnings_json TEXT, transcription_duration_ms INTEGER, postprocess_duration_ms INTEGER, sanitized_transcript TEXT, remote_status TEXT, remote_device_id TEXT);
-- table user_preferences on user_preferences
CREATE TABLE "user_preferences" (
    user_id TEXT PRIMARY KEY,
    transcription_mode TEXT,
    transcription_api_key_id TEXT,
    post_processing_mode TEXT,
    post_processing_api_key_id TEXT,
    active_tone_id TEXT
, transcription_device TEXT, transcription_model_size TEXT, post_processing_ollama_url TEXT, post_processing_ollama_model TEXT, got_started_at INTEGER, gpu_enumeration_enabled INTEGER NOT NULL DEFAULT 0, paste_keybind TEXT, agent_mode TEXT, agent_mode_api_key_id TEXT, last_seen_feature TEXT DEFAULT NULL, is_enterprise INTEGER DEFAULT 0, language_switch_enabled INTEGER NOT NULL DEFAULT 0, secondary_dictation_language TEXT, active_dictation_language TEXT, preferred_microphone TEXT, ignore_update_dialog INTEGER NOT NULL DEFAULT 0, incognito_mode_enabled INTEGER NOT NULL DEFAULT 0, incognito_mode_include_in_stats INTEGER NOT NULL DEFAULT 0, dictation_pill_visibility TEXT NOT NULL DEFAULT 'while_active', additional_dictation_languages TEXT, use_new_backend INTEGER NOT NULL DEFAULT 0, openclaw_gateway_url TEXT, openclaw_token TEXT, realtime_output_enabled INTEGER NOT NULL DEFAULT 0, remote_output_enabled INTEGER NOT NULL DEFAULT 0, remote_target_device_id TEXT, remote_receiver_port INTEGER, remote_receiver_auto_start INTEGER NOT NULL DEFAULT 0, dictation_audio_dim REAL DEFAULT 1.0, translation_target_language TEXT, translation_enabled INTEGER NOT NULL DEFAULT 0);
-- table user_profiles on user_profiles
CREATE TABLE user_profiles (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    bio TEXT NOT NULL,
    onboarded INTEGER NOT NULL DEFAULT 0 CHECK (onboarded IN (0, 1))
, preferred_microphone TEXT, play_interaction_chime INTEGER NOT NULL DEFAULT 1, preferred_transcription_mode TEXT, preferred_transcription_api_key_id TEXT, preferred_post_processing_mode TEXT, preferred_post_processing_api_key_id TEXT, words_this_month INTEGER NOT NULL DEFAULT 0, words_this_month_month TEXT, words_total INTEGER NOT NULL DEFAULT 0, preferred_language TEXT, has_finished_tutorial INTEGER NOT NULL DEFAULT 0, has_migrated_preferred_microphone INTEGER NOT NULL DEFAULT 0, cohort TEXT, company TEXT, title TEXT, styling_mode TEXT, selected_tone_id TEXT, active_tone_ids TEXT, streak INTEGER, streak_recorded_at TEXT, referral_source TEXT);
