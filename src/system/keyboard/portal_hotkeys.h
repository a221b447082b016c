// The hotkey actions through the desktop's global shortcuts (Wayland
// desktops whose portal offers them: GNOME, KDE Plasma). The page hands
// its bindings over as compositor bindings; each action with keys becomes
// one shortcut of that id, asked for with its first combo, and the portal's
// press and release of it reach the page as the "hotkey_action" edges that
// `lorvo --action` also produces. What the desktop bound (the keys it shows
// for each action, which the user may have changed there) is sent as
// "hotkey_portal_shortcuts" and can be read back. Kept in the application's
// managed state.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/hotkey.h"
#include "framework/app_handle.h"
#include "platform/global_shortcuts.h"

namespace lorvo::system::keyboard {

inline constexpr const char* kPortalShortcutsEvent = "hotkey_portal_shortcuts";
// The hotkey strategy of a desktop whose portal binds the shortcuts, beside
// "listener" and "compositor" (platform/session.h).
inline constexpr const char* kPortalStrategy = "portal";

// The shortcuts to ask the desktop for: one per action that has keys, in
// the order of first appearance, with its first combo as the preferred
// trigger (none when the combo has no portal form: the user picks keys in
// the desktop's dialog then). Unknown actions are left out.
std::vector<platform::ShortcutRequest> shortcut_requests(
    const std::vector<domain::hotkey::CompositorBinding>& bindings);

// {"shortcuts": [{"action", "trigger"}...], "error": text or null}.
nlohmann::ordered_json portal_shortcuts_json(const std::vector<platform::BoundShortcut>& bound,
                                             const std::optional<std::string>& error);

class PortalHotkeys {
 public:
  // `make` builds the desktop's shortcuts from the handlers; by default the
  // session bus's portal.
  using Factory = std::function<std::shared_ptr<platform::GlobalShortcuts>(
      platform::GlobalShortcuts::Handlers)>;
  explicit PortalHotkeys(framework::AppHandle& app, Factory make = nullptr);
  ~PortalHotkeys();

  // Whether the desktop offers global shortcuts. Blocks at the first call.
  bool available();
  // Binds the page's bindings when they differ from those last bound.
  Status sync(const std::vector<domain::hotkey::CompositorBinding>& bindings);
  nlohmann::ordered_json bound_json();

 private:
  framework::AppHandle& app_;
  std::mutex mutex_;
  std::optional<std::vector<platform::ShortcutRequest>> last_;  // under mutex_
  std::shared_ptr<platform::GlobalShortcuts> shortcuts_;
};

// The application's portal hotkeys, created in its managed state on first use.
std::shared_ptr<PortalHotkeys> portal_hotkeys_of(framework::AppHandle& app);

}  // namespace lorvo::system::keyboard
