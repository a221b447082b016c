// Hotkeys owned by the desktop: where the desktop offers global shortcuts to
// applications (the XDG desktop portal's GlobalShortcuts on GNOME and KDE
// Plasma), the user's hotkey actions are bound there and the desktop reports
// each shortcut's press and release. The desktop, not this program, grabs
// the keys, so the focused application never sees them; it may also let the
// user pick other keys than the ones asked for, which bound() reports.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "utils/result.h"

namespace lorvo::platform {

// One shortcut to bind: its id (a hotkey action name), what the desktop
// shows the user, and the keys asked for in the XDG shortcuts format
// (empty lets the user choose).
struct ShortcutRequest {
  std::string id;
  std::string description;
  std::string preferred_trigger;
  bool operator==(const ShortcutRequest&) const = default;
};

// A shortcut as the desktop bound it, with the keys it shows for it.
struct BoundShortcut {
  std::string id;
  std::string trigger;
  bool operator==(const BoundShortcut&) const = default;
};

class GlobalShortcuts {
 public:
  struct Handlers {
    // A bound shortcut went down (true) or up (false).
    std::function<void(const std::string& id, bool pressed)> edge;
    // The shortcuts the desktop now holds, after a bind or a change the
    // user made in the desktop's settings.
    std::function<void(const std::vector<BoundShortcut>&)> bound;
  };

  virtual ~GlobalShortcuts() = default;
  // Whether the desktop offers global shortcuts; asked once, within a few
  // seconds (the desktop may start its portal first), and remembered. Blocks: not on the GTK main
  // thread.
  virtual bool available() = 0;
  // Replaces the bound shortcuts with `shortcuts` and returns at once; the
  // desktop may ask the user first. Fails at once when the desktop offers
  // no global shortcuts; a later refusal (or no answer within the portal's
  // time limit) is logged and left in bind_error(). When the desktop's
  // portal restarts, the last list asked for is bound again by itself.
  virtual Status bind(std::vector<ShortcutRequest> shortcuts) = 0;
  virtual std::vector<BoundShortcut> bound() = 0;
  // Why the last bind did not take, if it did not.
  virtual std::optional<std::string> bind_error() = 0;
};

// The trigger for a combo of key names (ControlLeft, KeyK, ...) in the XDG
// shortcuts format: modifiers CTRL, ALT, SHIFT, LOGO, then the key's XKB
// keysym name ("CTRL+SHIFT+space"); a combo of modifiers alone ends in the
// last modifier's keysym ("CTRL+Super_L"). None when a key has no keysym
// (Fn, Unknown(N)) or more than one key is not a modifier.
std::optional<std::string> shortcut_trigger(const std::vector<std::string>& keys);

// How long one request to the desktop portal may wait for its answer.
inline constexpr std::chrono::milliseconds kPortalRequestTimeLimit{60000};

// The desktop portal's GlobalShortcuts on the session bus, or on the bus at
// `bus_address` when one is given.
std::shared_ptr<GlobalShortcuts> create_portal_global_shortcuts(
    GlobalShortcuts::Handlers handlers, std::string bus_address = {},
    std::chrono::milliseconds request_time_limit = kPortalRequestTimeLimit);

}  // namespace lorvo::platform
