// The product's command table: each area registers the commands whose
// handlers it has built. A name that is not registered here does not exist.
#include "commands/command_table.h"

#include "commands/database_notice_commands.h"
#include "commands/registry.h"
#include "framework/dispatcher.h"

namespace lorvo::commands {

CommandTable build_command_table() {
  CommandTable table;
  register_shell_commands(table);
  register_audio_store_commands(table);
  register_window_commands(table);
  register_stt_commands(table);
  register_insertion_commands(table);
  register_audio_commands(table);
  register_keyboard_commands(table);
  register_transcription_commands(table);
  register_term_commands(table);
  register_tone_commands(table);
  register_api_key_commands(table);
  register_hotkey_commands(table);
  register_app_target_commands(table);
  register_user_commands(table);
  register_conversation_commands(table);
  register_paired_remote_device_commands(table);
  register_local_data_commands(table);
  register_storage_commands(table);
  register_agent_commands(table);
  register_remote_commands(table);
  register_overlay_commands(table);
  register_tray_commands(table);
  register_auth_commands(table);
  register_diagnostics_commands(table);
  register_app_location_commands(table);
  register_database_notice_commands(table);
  return table;
}

}  // namespace lorvo::commands
