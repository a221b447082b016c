// Which display server the desktop session runs on, read from the
// environment at each call: the X11 implementations (XInput2 hotkeys, XTest
// keystrokes, EWMH windows) serve an X11 session, the Wayland ones a Wayland
// session. A session counts as Wayland when it has a Wayland display and
// does not say it is an X11 session; everything else is served as X11,
// as it was before Wayland was known here.
#pragma once

#include <string_view>

namespace lorvo::platform {

enum class SessionKind { kX11, kWayland };

// From WAYLAND_DISPLAY and XDG_SESSION_TYPE (either may be absent).
SessionKind session_kind_from(const char* wayland_display, const char* session_type);

SessionKind session_kind();

// "listener" (the keyboard-listener child hears the keys, X11) or
// "compositor" (the user binds `lorvo --action` in the compositor, Wayland).
std::string_view hotkey_strategy(SessionKind kind);

}  // namespace lorvo::platform
