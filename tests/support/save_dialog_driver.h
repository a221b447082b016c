// Answers a GTK file chooser the way a user does, through the AT-SPI bus:
// find the chooser of a process, type a file name, press a button. Used by
// tests that drive the real save dialog from a process of their own.
#pragma once

#include <atspi/atspi.h>
#include <sys/types.h>

#include <chrono>
#include <string>

namespace lorvo::testing::save_dialog {

// The showing file chooser of process `pid` (a new reference), or null when
// none appears within `limit`.
AtspiAccessible* wait_for_file_chooser(pid_t pid, std::chrono::seconds limit);

// Presses the push button whose name, without mnemonic marks, is `label`.
bool press(AtspiAccessible* dialog, const std::string& label);

// Replaces the text of the dialog's editable name field with `name`.
bool type_file_name(AtspiAccessible* dialog, const std::string& name);

}  // namespace lorvo::testing::save_dialog
