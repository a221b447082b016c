// The terminal emulators people use on the X11 desktop, and the editors that
// paste the way old terminals do, recognised by what their windows tell
// without accessibility: the WM_CLASS class and instance, and the name of the
// process that owns the window. Terminals take Ctrl+V as a control character
// for their program and paste on Ctrl+Shift+V, and many of them (xterm,
// rxvt, st, Alacritty, kitty...) expose no accessibility tree at all, so
// their role cannot be asked. Emacs and gvim draw their text themselves
// (nothing to insert into through accessibility) and take Ctrl+V as a
// command of their own (Emacs scrolls; gvim in insert mode takes the next
// key literally), but paste on Shift+Insert.
#pragma once

#include <optional>
#include <string>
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
  kShiftInsertPrimary  // Shift+Insert, from PRIMARY (xterm, gvim) or CLIPBOARD (Emacs)
};

// A window the table knows: how it pastes, and the name that matched
// ("window class xterm"), for the log.
struct TerminalMatch {
  TerminalPaste paste;
  std::string matched;
};

// The paste of the window's application when its class or instance names a
// known terminal or editor, or, when neither does, its process name does;
// nothing for other windows. Case does not matter.
std::optional<TerminalMatch> terminal_paste_of(const WindowIdentity& window);

}  // namespace lorvo::platform
