// One registration function per area of the command table.
#pragma once

namespace lorvo::commands {

class CommandTable;

void register_shell_commands(CommandTable& table);
void register_audio_store_commands(CommandTable& table);
void register_window_commands(CommandTable& table);
void register_stt_commands(CommandTable& table);
void register_insertion_commands(CommandTable& table);
void register_audio_commands(CommandTable& table);
void register_keyboard_commands(CommandTable& table);
void register_auth_commands(CommandTable& table);

}  // namespace lorvo::commands
