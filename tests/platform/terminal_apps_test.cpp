// Terminals are told apart by what their windows say without accessibility:
// the window class first, the process only when the class is not a
// terminal's; and each paste the way its terminal does by default.
#include "platform/terminal_apps.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lorvo::platform {
namespace {

TEST(TerminalApps, window_class_or_else_process_names_the_terminal_and_its_paste) {
  constexpr auto kClip = TerminalPaste::kCtrlShiftV;
  constexpr auto kPrimary = TerminalPaste::kShiftInsertPrimary;
  struct Case {
    std::string wm_class, wm_instance, process;
    std::optional<TerminalPaste> paste;
  };
  const Case cases[] = {
      {"XTerm", "xterm", "xterm", kPrimary},
      {"UXTerm", "uxterm", "xterm", kPrimary},
      {"URxvt", "urxvt", "urxvt", kPrimary},
      {"st-256color", "st", "st", kClip},
      {"Gnome-terminal", "gnome-terminal-server", "gnome-terminal-", kClip},
      {"konsole", "konsole", "konsole", kClip},
      {"Xfce4-terminal", "xfce4-terminal", "xfce4-terminal", kClip},
      {"Terminator", "terminator", "terminator", kClip},
      {"Tilix", "tilix", "tilix", kClip},
      {"Alacritty", "Alacritty", "alacritty", kClip},
      {"kitty", "kitty", "kitty", kClip},
      {"org.wezfurlong.wezterm", "org.wezfurlong.wezterm", "wezterm-gui", kClip},
      {"Guake", "guake", "python3", kClip},
      {"yakuake", "yakuake", "yakuake", kClip},
      {"Tilda", "tilda", "tilda", kClip},
      {"Lxterminal", "lxterminal", "lxterminal", kClip},
      {"Mate-terminal", "mate-terminal", "mate-terminal", kClip},
      {"Sakura", "sakura", "sakura", kClip},
      {"terminology", "terminology", "terminology", kClip},
      {"org.gnome.Ptyxis", "ptyxis", "ptyxis", kClip},
      {"org.gnome.Console", "kgx", "kgx", kClip},
      // Editors that paste on Shift+Insert and take Ctrl+V for themselves.
      {"Emacs", "emacs", "emacs", kPrimary},
      {"Gvim", "gvim", "gvim", kPrimary},
      // A terminal started under a class of the user's choosing is known by
      // its program.
      {"Scratchpad", "scratchpad", "urxvt", kPrimary},
      {"", "", "gnome-terminal-", kClip},
      // Not terminals, whatever their names contain.
      {"Gedit", "gedit", "gedit", std::nullopt},
      {"firefox", "Navigator", "firefox", std::nullopt},
      {"Code", "code", "code", std::nullopt},
      {"Gedit", "gedit", "vim", std::nullopt},
      {"Xtermish", "xtermish", "xtermish", std::nullopt},
      {"", "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto match = terminal_paste_of({c.wm_class, c.wm_instance, c.process});
    std::optional<TerminalPaste> paste;
    if (match) paste = match->paste;
    EXPECT_EQ(paste, c.paste) << c.wm_class << " / " << c.wm_instance << " / " << c.process;
  }
}

TEST(TerminalApps, the_match_names_what_was_recognised) {
  auto by_class = terminal_paste_of({"XTerm", "xterm", "xterm"});
  ASSERT_TRUE(by_class);
  EXPECT_EQ(by_class->matched, "window class XTerm");
  auto by_process = terminal_paste_of({"Scratchpad", "scratchpad", "urxvt"});
  ASSERT_TRUE(by_process);
  EXPECT_EQ(by_process->matched, "process urxvt");
}

}  // namespace
}  // namespace lorvo::platform
