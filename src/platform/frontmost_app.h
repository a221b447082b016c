// The application in front of the user: the identifier that keys
// per-application settings, its name, its icon as a 128 x 128 PNG in Base64,
// and whether it is this program. Blocks on the X server: run it on the
// blocking pool.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "domain/current_app_info.h"
#include "platform/terminal_apps.h"
#include "utils/result.h"

namespace lorvo::platform {

enum class AppInfoError { kUnavailable };

// "Focused window information unavailable".
std::string_view app_info_error_text(AppInfoError error);

Result<domain::CurrentAppInfoResponse, AppInfoError> get_current_app_info();

// How the active window pastes when it belongs to a terminal emulator, by
// its window class or its process (terminal_apps.h); nothing for other
// windows and when no window is active. Blocks on the X server like the
// lookup above.
std::optional<TerminalMatch> frontmost_terminal_paste();

// The two implementations behind the lookups above, which pick by session
// (platform/session.h). On X11 the window manager's active window. On
// Wayland the compositor's activated toplevel (the foreign-toplevel
// protocol of wlroots compositors), else the application whose window the
// accessibility bus marks active; both block on other processes like the
// X11 lookup.
Result<domain::CurrentAppInfoResponse, AppInfoError> get_x11_current_app_info();
std::optional<TerminalMatch> x11_frontmost_terminal_paste();
Result<domain::CurrentAppInfoResponse, AppInfoError> get_wayland_current_app_info();
std::optional<TerminalMatch> wayland_frontmost_terminal_paste();

// The icon used when an application has none: a vertical gradient from
// (96, 110, 140) at the top to (62, 72, 94) at the bottom, as Base64 PNG;
// empty only if even that cannot be encoded.
std::string fallback_icon_base64();

}  // namespace lorvo::platform
