// Key names to the XDG shortcuts format the desktop portal takes as a
// shortcut's preferred trigger: "CTRL", "ALT", "SHIFT" and "LOGO" for the
// modifiers, then the XKB keysym of the one other key, joined by '+'.
#include <cctype>
#include <map>
#include <string_view>

#include "platform/global_shortcuts.h"

namespace lorvo::platform {
namespace {

// The flag stands for a modifier held with another key, the keysym for a modifier that is itself
// the bound key: ShiftLeft becomes "SHIFT" in the first case and "Shift_L" in the second.
struct Modifier {
  std::string_view flag;
  std::string_view keysym;
};

// Left and right variants share a flag, so the side is lost while the key is held. The views point
// at string literals and stay valid for the whole run.
const std::map<std::string_view, Modifier>& modifiers() {
  static const std::map<std::string_view, Modifier> table = {
      {"ControlLeft", {"CTRL", "Control_L"}},
      {"ControlRight", {"CTRL", "Control_R"}},
      {"ShiftLeft", {"SHIFT", "Shift_L"}},
      {"ShiftRight", {"SHIFT", "Shift_R"}},
      {"Alt", {"ALT", "Alt_L"}},
      {"MetaLeft", {"LOGO", "Super_L"}},
      {"MetaRight", {"LOGO", "Super_R"}},
  };
  return table;
}

// AltGr is listed here and not among the modifiers, so it counts as the one ordinary key: AltGr
// with KeyA is refused by shortcut_trigger.
const std::map<std::string_view, std::string_view>& keysyms() {
  static const std::map<std::string_view, std::string_view> table = {
      {"Space", "space"},
      {"Return", "Return"},
      {"Tab", "Tab"},
      {"Escape", "Escape"},
      {"Backspace", "BackSpace"},
      {"Delete", "Delete"},
      {"Insert", "Insert"},
      {"Home", "Home"},
      {"End", "End"},
      {"PageUp", "Prior"},
      {"PageDown", "Next"},
      {"UpArrow", "Up"},
      {"DownArrow", "Down"},
      {"LeftArrow", "Left"},
      {"RightArrow", "Right"},
      {"CapsLock", "Caps_Lock"},
      {"NumLock", "Num_Lock"},
      {"ScrollLock", "Scroll_Lock"},
      {"Pause", "Pause"},
      {"PrintScreen", "Print"},
      {"Minus", "minus"},
      {"Equal", "equal"},
      {"Comma", "comma"},
      {"Dot", "period"},
      {"Slash", "slash"},
      {"SemiColon", "semicolon"},
      {"Quote", "apostrophe"},
      {"BackQuote", "grave"},
      {"BackSlash", "backslash"},
      {"LeftBracket", "bracketleft"},
      {"RightBracket", "bracketright"},
      {"IntlBackslash", "less"},
      {"KpReturn", "KP_Enter"},
      {"KpMinus", "KP_Subtract"},
      {"KpPlus", "KP_Add"},
      {"KpMultiply", "KP_Multiply"},
      {"KpDivide", "KP_Divide"},
      {"KpDecimal", "KP_Decimal"},
      {"KpEqual", "KP_Equal"},
      {"VolumeUp", "XF86AudioRaiseVolume"},
      {"VolumeDown", "XF86AudioLowerVolume"},
      {"VolumeMute", "XF86AudioMute"},
      {"Apps", "Menu"},
      {"AltGr", "ISO_Level3_Shift"},
  };
  return table;
}

// "F12" with prefix "F": the number after the prefix, without leading zeros,
// within [low, high].
bool digit_suffix(std::string_view name, std::string_view prefix, int low, int high) {
  if (name.substr(0, prefix.size()) != prefix) return false;
  std::string_view digits = name.substr(prefix.size());
  // Two digits at most also keeps the value below 100, so it cannot overflow. For prefix "F",
  // "F12" passes, while "F", "F01" and "F100" stop here and "F25" fails the range check.
  if (digits.empty() || digits.size() > 2 || (digits.size() > 1 && digits[0] == '0')) return false;
  int value = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + (c - '0');
  }
  return value >= low && value <= high;
}

// The tables are searched first, then the patterns: "KeyA" gives "a", "Num5" gives "5", "Kp5"
// gives "KP_5" and "F12" stays as it is. Letters are lower case because a held Shift is carried by
// its flag. Unknown names give nothing.
std::optional<std::string> keysym_of(std::string_view name) {
  if (auto found = modifiers().find(name); found != modifiers().end())
    return std::string(found->second.keysym);
  if (auto found = keysyms().find(name); found != keysyms().end())
    return std::string(found->second);
  if (name.size() == 4 && name.substr(0, 3) == "Key" &&
      std::isupper(static_cast<unsigned char>(name[3])))
    return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(name[3]))));
  if (digit_suffix(name, "Num", 0, 9)) return std::string(name.substr(3));
  if (digit_suffix(name, "Kp", 0, 9)) return "KP_" + std::string(name.substr(2));
  if (digit_suffix(name, "F", 1, 24)) return std::string(name);
  return std::nullopt;
}

}  // namespace

// Gives nothing for an empty list, for more than one key that is not a modifier, or for a final
// key without a keysym.
std::optional<std::string> shortcut_trigger(const std::vector<std::string>& keys) {
  if (keys.empty()) return std::nullopt;
  std::vector<std::string> others;
  std::vector<std::string> held;
  for (const auto& key : keys) (modifiers().count(key) ? held : others).push_back(key);
  if (others.size() > 1) return std::nullopt;
  // A combo of modifiers alone is bound on its last modifier.
  std::string last = others.empty() ? held.back() : others.front();
  // The bound modifier must not also appear as a flag: ControlLeft then ShiftLeft gives
  // "CTRL+Shift_L", and the reverse order gives "SHIFT+Control_L".
  if (others.empty()) held.pop_back();
  auto keysym = keysym_of(last);
  if (!keysym) return std::nullopt;
  std::string trigger;
  // Walking the flags in a fixed order makes the result independent of the order of held keys and
  // names each flag once: ShiftLeft, ControlLeft, ShiftRight and KeyA give "CTRL+SHIFT+a".
  for (std::string_view flag : {"CTRL", "ALT", "SHIFT", "LOGO"}) {
    bool wanted = false;
    // The lookup cannot throw, since held contains only names found in modifiers().
    for (const auto& key : held) wanted = wanted || modifiers().at(key).flag == flag;
    if (wanted) trigger += std::string(flag) + "+";
  }
  return trigger + *keysym;
}

}  // namespace lorvo::platform
