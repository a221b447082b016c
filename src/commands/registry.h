// One registration function per area of the command table.
#pragma once

namespace lorvo::commands {

// A forward declaration is enough for the references below and keeps the dispatcher out of this
// header. A file that calls the table's methods needs the full class.
class CommandTable;

// Declaring a function here registers nothing; its commands exist once it has been called with the
// table. The same holds for each function below.
void register_shell_commands(CommandTable& table);
void register_audio_store_commands(CommandTable& table);
void register_window_commands(CommandTable& table);
void register_stt_commands(CommandTable& table);
void register_insertion_commands(CommandTable& table);
void register_audio_commands(CommandTable& table);
void register_keyboard_commands(CommandTable& table);
void register_transcription_commands(CommandTable& table);
void register_term_commands(CommandTable& table);
void register_tone_commands(CommandTable& table);
void register_api_key_commands(CommandTable& table);
void register_hotkey_commands(CommandTable& table);
void register_app_target_commands(CommandTable& table);
void register_user_commands(CommandTable& table);
void register_conversation_commands(CommandTable& table);
// Its three commands are added with add_async, as they wait on the database.
void register_paired_remote_device_commands(CommandTable& table);
void register_local_data_commands(CommandTable& table);
void register_storage_commands(CommandTable& table);
void register_agent_commands(CommandTable& table);
// Mixes both kinds: stop and status reply at once, while start, pairing and delivery reply through
// a completion.
void register_remote_commands(CommandTable& table);
void register_overlay_commands(CommandTable& table);
void register_tray_commands(CommandTable& table);
void register_auth_commands(CommandTable& table);
void register_diagnostics_commands(CommandTable& table);
void register_app_location_commands(CommandTable& table);

}  // namespace lorvo::commands
