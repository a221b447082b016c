// The frontmost application of the session this program runs in.
#include "platform/frontmost_app.h"
#include "platform/session.h"

namespace lorvo::platform {

Result<domain::CurrentAppInfoResponse, AppInfoError> get_current_app_info() {
  if (session_kind() == SessionKind::kWayland) return get_wayland_current_app_info();
  return get_x11_current_app_info();
}

std::optional<TerminalMatch> frontmost_terminal_paste() {
  if (session_kind() == SessionKind::kWayland) return wayland_frontmost_terminal_paste();
  return x11_frontmost_terminal_paste();
}

}  // namespace lorvo::platform
