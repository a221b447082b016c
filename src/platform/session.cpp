/*
 * Chooses the display server from two environment values, passed as plain arguments so that the
 * choice itself reads no global state.
 */
#include "platform/session.h"

#include <cstdlib>
#include <cstring>

namespace lorvo::platform {

SessionKind session_kind_from(const char* wayland_display, const char* session_type) {
  // An empty value counts as absent, so WAYLAND_DISPLAY="" gives kX11.
  bool has_wayland_display = wayland_display && *wayland_display;
  bool says_x11 = session_type && std::strcmp(session_type, "x11") == 0;
  return has_wayland_display && !says_x11 ? SessionKind::kWayland : SessionKind::kX11;
}

SessionKind session_kind() {
  return session_kind_from(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE"));
}

std::string_view hotkey_strategy(SessionKind kind) {
  return kind == SessionKind::kWayland ? "compositor" : "listener";
}

}  // namespace lorvo::platform
