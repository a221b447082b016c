// The table of terminal emulators. Window classes are compared whole, in
// lower case: "xterm" is the class of xterm and "uxterm" of its UTF-8
// wrapper; GNOME Terminal's windows belong to "gnome-terminal-server";
// applications that run under their application id (WezTerm, Ptyxis,
// Console, Black Box) are listed by that id. The process name is asked only
// when the window class is not in the table (a terminal started with another
// class through -class or --class keeps its program name). Emacs's windows
// belong to "Emacs" and gvim's to "Gvim"; the terminal versions of both run
// inside a terminal, whose window is the one in front.
#include "platform/terminal_apps.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace lorvo::platform {
namespace {

struct Terminal {
  std::string_view name;  // window class or instance, or program, lower case
  TerminalPaste paste;
};

constexpr auto kCtrlShiftV = TerminalPaste::kCtrlShiftV;
constexpr auto kPrimary = TerminalPaste::kShiftInsertPrimary;

constexpr std::array<Terminal, 51> kTerminals = {{
    {"xterm", kPrimary},
    {"uxterm", kPrimary},
    {"rxvt", kPrimary},
    {"urxvt", kPrimary},
    {"rxvt-unicode", kPrimary},
    {"aterm", kPrimary},
    {"eterm", kPrimary},
    {"st", kCtrlShiftV},
    {"st-256color", kCtrlShiftV},
    {"gnome-terminal", kCtrlShiftV},
    {"gnome-terminal-server", kCtrlShiftV},
    {"org.gnome.terminal", kCtrlShiftV},
    {"konsole", kCtrlShiftV},
    {"org.kde.konsole", kCtrlShiftV},
    {"xfce4-terminal", kCtrlShiftV},
    {"terminator", kCtrlShiftV},
    {"tilix", kCtrlShiftV},
    {"com.gexperts.tilix", kCtrlShiftV},
    {"terminix", kCtrlShiftV},
    {"alacritty", kCtrlShiftV},
    {"kitty", kCtrlShiftV},
    {"org.wezfurlong.wezterm", kCtrlShiftV},
    {"wezterm", kCtrlShiftV},
    {"wezterm-gui", kCtrlShiftV},
    {"guake", kCtrlShiftV},
    {"yakuake", kCtrlShiftV},
    {"org.kde.yakuake", kCtrlShiftV},
    {"tilda", kCtrlShiftV},
    {"lxterminal", kCtrlShiftV},
    {"mate-terminal", kCtrlShiftV},
    {"sakura", kCtrlShiftV},
    {"terminology", kCtrlShiftV},
    {"ptyxis", kCtrlShiftV},
    {"org.gnome.ptyxis", kCtrlShiftV},
    {"ptyxis-agent", kCtrlShiftV},
    {"kgx", kCtrlShiftV},
    {"org.gnome.console", kCtrlShiftV},
    {"qterminal", kCtrlShiftV},
    {"deepin-terminal", kCtrlShiftV},
    {"roxterm", kCtrlShiftV},
    {"mlterm", kCtrlShiftV},
    {"cool-retro-term", kCtrlShiftV},
    {"foot", kCtrlShiftV},
    {"termite", kCtrlShiftV},
    {"com.raggesilver.blackbox", kCtrlShiftV},
    {"contour", kCtrlShiftV},
    {"tabby", kCtrlShiftV},
    {"x-terminal-emulator", kCtrlShiftV},
    // /proc/PID/comm keeps 15 characters of "gnome-terminal-server".
    {"gnome-terminal-", kCtrlShiftV},
    // Editors: Shift+Insert, offered on both selections.
    {"emacs", kPrimary},
    {"gvim", kPrimary},
}};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::optional<TerminalMatch> lookup(std::string_view name, std::string_view what) {
  if (name.empty()) return std::nullopt;
  std::string key = lower(name);
  auto found = std::find_if(kTerminals.begin(), kTerminals.end(),
                            [&](const Terminal& t) { return t.name == key; });
  if (found == kTerminals.end()) return std::nullopt;
  return TerminalMatch{found->paste, std::string(what) + " " + std::string(name)};
}

}  // namespace

std::optional<TerminalMatch> terminal_paste_of(const WindowIdentity& window) {
  if (auto by_class = lookup(window.wm_class, "window class")) return by_class;
  if (auto by_instance = lookup(window.wm_instance, "window instance")) return by_instance;
  return lookup(window.process_name, "process");
}

}  // namespace lorvo::platform
