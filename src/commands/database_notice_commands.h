// The registration of the database restore notice command.
#pragma once

namespace lorvo::commands {

class CommandTable;

void register_database_notice_commands(CommandTable& table);

}  // namespace lorvo::commands
