// The product's command table, built on the framework's dispatcher.
#pragma once

#include "framework/dispatcher.h"

namespace lorvo::commands {

// The whole table of the product's commands.
CommandTable build_command_table();

}  // namespace lorvo::commands
