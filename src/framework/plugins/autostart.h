// Start at login on the XDG desktops: an autostart entry
// "$XDG_CONFIG_HOME/autostart/com.lorvo.desktop.desktop" that starts the
// executable with "--lorvo-autostart-hidden", so it comes up in the tray.
#pragma once

#include <filesystem>
#include <string>

#include "utils/result.h"

namespace lorvo::framework::autostart {

inline constexpr const char* kHiddenFlag = "--lorvo-autostart-hidden";

struct Entry {
  std::string identifier;  // "com.lorvo.desktop"
  std::string name;        // shown by session settings
  std::string comment;
  std::filesystem::path executable;
};

Result<std::filesystem::path> entry_path(const std::string& identifier);

// One argument of an Exec line, quoted and escaped as desktop entries want.
std::string quote_exec_argument(const std::string& argument);
std::string entry_text(const Entry& entry);

// Writes the entry (atomically, replacing an older one).
Status enable(const Entry& entry);
// Removes the entry; absent is fine.
Status disable(const std::string& identifier);
// True when the entry exists and is not switched off (Hidden=true or
// X-GNOME-Autostart-enabled=false, as session settings write it).
Result<bool> is_enabled(const std::string& identifier);

// The running executable.
Result<std::filesystem::path> current_executable();

}  // namespace lorvo::framework::autostart
