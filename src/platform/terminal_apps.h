// The terminal emulators people use on the X11 desktop, recognised by what
// their windows tell without accessibility: the WM_CLASS class and instance,
// and the name of the process that owns the window. Terminals take Ctrl+V as
// a control character for their program and paste on Ctrl+Shift+V, and many
// of them (xterm, rxvt, st, Alacritty, kitty...) expose no accessibility
// tree at all, so their role cannot be asked.
#pragma once

#include <optional>
#include <string_view>

namespace lorvo::platform {

// What a window says about its application; any part may be empty.
struct WindowIdentity {
  std::string_view wm_class;
  std::string_view wm_instance;
  std::string_view process_name;
};

// How a terminal pastes with its default key bindings.
enum class TerminalPaste {
  kCtrlShiftV,         // the CLIPBOARD selection on Ctrl+Shift+V
  kShiftInsertPrimary  // the PRIMARY selection on Shift+Insert
};

// The terminal's paste when the window's class or instance names a known
// terminal, or, when neither does, its process name does; nothing for other
// windows. Case does not matter.
std::optional<TerminalPaste> terminal_paste_of(const WindowIdentity& window);

}  // namespace lorvo::platform
