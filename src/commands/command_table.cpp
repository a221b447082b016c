// The product's command table: each area registers the commands whose
// handlers it has built. A name that is not registered here does not exist.
#include "commands/dispatcher.h"
#include "commands/registry.h"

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
  register_auth_commands(table);
  return table;
}

}  // namespace lorvo::commands
