/*
 * Checks how a display string and a session type decide the session kind, and which hotkey
 * strategy each kind gets.
 */
#include "platform/session.h"

#include <gtest/gtest.h>

namespace lorvo::platform {
namespace {

TEST(SessionKind, is_wayland_only_with_a_wayland_display_in_a_session_not_declared_x11) {
  struct Case {
    const char* wayland_display;
    const char* session_type;
    SessionKind expected;
  };
  // A null or empty display gives X11 even with type "wayland"; with a display, only "x11" among
  // these types overrides it, so "tty" stays Wayland.
  const Case cases[] = {
      {"wayland-0", "wayland", SessionKind::kWayland},
      {"wayland-0", nullptr, SessionKind::kWayland},
      {"/run/user/1000/wayland-1", "tty", SessionKind::kWayland},
      {"wayland-0", "x11", SessionKind::kX11},
      {"", "wayland", SessionKind::kX11},
      {nullptr, "wayland", SessionKind::kX11},
      {nullptr, nullptr, SessionKind::kX11},
  };
  // Null is replaced in the message because streaming a null char pointer is undefined.
  for (const auto& c : cases)
    EXPECT_EQ(session_kind_from(c.wayland_display, c.session_type), c.expected)
        << (c.wayland_display ? c.wayland_display : "(unset)") << " / "
        << (c.session_type ? c.session_type : "(unset)");
}

TEST(SessionKind, names_how_hotkeys_arrive) {
  EXPECT_EQ(hotkey_strategy(SessionKind::kX11), "listener");
  EXPECT_EQ(hotkey_strategy(SessionKind::kWayland), "compositor");
}

}  // namespace
}  // namespace lorvo::platform
