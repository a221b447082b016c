// The tray icon: the permanent way back to the dashboard while the main
// window is closed, the place an available update is offered and the way to
// quit. Published on the session bus as a StatusNotifierItem with a
// com.canonical.dbusmenu menu, so any StatusNotifierWatcher host (panels,
// docks) shows it; a left click (Activate) surfaces "main".
#pragma once

#include <optional>
#include <string>

#include "utils/result.h"

namespace lorvo::framework {
class AppHandle;
}

namespace lorvo::system::tray {

enum class MenuIconVariant { kDefault = 0, kUpdate = 1 };

inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kMenuPath = "/MenuBar";

// Menu item ids on the bus (0 is the root).
enum MenuId : int { kOpenDashboard = 1, kInstallUpdate = 2, kSeparator = 3, kQuit = 4 };

// Builds the icon and its menu and registers them with the watcher (now
// and whenever a watcher appears). Main thread; the tray lives until exit.
Status setup_tray(framework::AppHandle& app);

// "Tray icon not found" before setup_tray.
Status set_menu_icon(MenuIconVariant variant);
// No title clears it; a silent success before setup_tray.
Status set_tray_title(std::optional<std::string> title);

// The bus name the item is published under (empty before setup_tray).
std::string bus_name();

}  // namespace lorvo::system::tray
