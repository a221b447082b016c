// One table: XKB key name -> vocabulary name.
#include "platform/linux/x11_key_names.h"

#include <array>
#include <utility>

namespace lorvo::platform::linux_x11 {
namespace {

// Both views point at string literals, which live as long as the program, so a view copied out of
// a row never dangles.
struct KeyNameRow {
  // Compared byte for byte, with case and length: "UP" is stored as two characters, so a caller
  // must cut the NUL padding of the server's four-byte name first, as load_keyboard does with
  // strnlen.
  std::string_view xkb;
  std::string_view name;
};

// Several XKB names may share one vocabulary name, as LWIN and LMTA both give MetaLeft. Every such
// keycode is then reported under that name, but the way back is single: load_keyboard walks
// keycodes upwards and keeps the first, so with LWIN on 133 and LMTA on 205 a combination with
// MetaLeft resolves to 133. A new row needs an XKB name not yet listed, since a second row for it
// would never be reached.
constexpr KeyNameRow kRows[] = {
    {"ESC", "Escape"},        {"FK01", "F1"},
    {"FK02", "F2"},           {"FK03", "F3"},
    {"FK04", "F4"},           {"FK05", "F5"},
    {"FK06", "F6"},           {"FK07", "F7"},
    {"FK08", "F8"},           {"FK09", "F9"},
    {"FK10", "F10"},          {"FK11", "F11"},
    {"FK12", "F12"},          {"FK13", "F13"},
    {"FK14", "F14"},          {"FK15", "F15"},
    {"FK16", "F16"},          {"FK17", "F17"},
    {"FK18", "F18"},          {"FK19", "F19"},
    {"FK20", "F20"},          {"FK21", "F21"},
    {"FK22", "F22"},          {"FK23", "F23"},
    {"FK24", "F24"},          {"TLDE", "BackQuote"},
    {"AE01", "Num1"},         {"AE02", "Num2"},
    {"AE03", "Num3"},         {"AE04", "Num4"},
    {"AE05", "Num5"},         {"AE06", "Num6"},
    {"AE07", "Num7"},         {"AE08", "Num8"},
    {"AE09", "Num9"},         {"AE10", "Num0"},
    {"AE11", "Minus"},        {"AE12", "Equal"},
    {"AE13", "IntlYen"},      {"BKSP", "Backspace"},
    {"TAB", "Tab"},           {"AD01", "KeyQ"},
    {"AD02", "KeyW"},         {"AD03", "KeyE"},
    {"AD04", "KeyR"},         {"AD05", "KeyT"},
    {"AD06", "KeyY"},         {"AD07", "KeyU"},
    {"AD08", "KeyI"},         {"AD09", "KeyO"},
    {"AD10", "KeyP"},         {"AD11", "LeftBracket"},
    {"AD12", "RightBracket"}, {"BKSL", "BackSlash"},
    {"AC12", "BackSlash"},    {"RTRN", "Return"},
    {"CAPS", "CapsLock"},     {"AC01", "KeyA"},
    {"AC02", "KeyS"},         {"AC03", "KeyD"},
    {"AC04", "KeyF"},         {"AC05", "KeyG"},
    {"AC06", "KeyH"},         {"AC07", "KeyJ"},
    {"AC08", "KeyK"},         {"AC09", "KeyL"},
    {"AC10", "SemiColon"},    {"AC11", "Quote"},
    {"LFSH", "ShiftLeft"},    {"LSGT", "IntlBackslash"},
    {"AB01", "KeyZ"},         {"AB02", "KeyX"},
    {"AB03", "KeyC"},         {"AB04", "KeyV"},
    {"AB05", "KeyB"},         {"AB06", "KeyN"},
    {"AB07", "KeyM"},         {"AB08", "Comma"},
    {"AB09", "Dot"},          {"AB10", "Slash"},
    {"AB11", "IntlRo"},       {"RTSH", "ShiftRight"},
    {"LCTL", "ControlLeft"},  {"RCTL", "ControlRight"},
    {"LALT", "Alt"},          {"RALT", "AltGr"},
    {"LWIN", "MetaLeft"},     {"LMTA", "MetaLeft"},
    {"RWIN", "MetaRight"},    {"RMTA", "MetaRight"},
    {"COMP", "Apps"},         {"MENU", "Apps"},
    {"SPCE", "Space"},        {"PRSC", "PrintScreen"},
    {"SCLK", "ScrollLock"},   {"PAUS", "Pause"},
    {"INS", "Insert"},        {"HOME", "Home"},
    {"PGUP", "PageUp"},       {"DELE", "Delete"},
    {"END", "End"},           {"PGDN", "PageDown"},
    {"UP", "UpArrow"},        {"LEFT", "LeftArrow"},
    {"DOWN", "DownArrow"},    {"RGHT", "RightArrow"},
    {"NMLK", "NumLock"},      {"KPDV", "KpDivide"},
    {"KPMU", "KpMultiply"},   {"KPSU", "KpMinus"},
    {"KPAD", "KpPlus"},       {"KPEN", "KpReturn"},
    {"KPDL", "KpDecimal"},    {"KPEQ", "KpEqual"},
    {"I129", "KpComma"},      {"KP0", "Kp0"},
    {"KP1", "Kp1"},           {"KP2", "Kp2"},
    {"KP3", "Kp3"},           {"KP4", "Kp4"},
    {"KP5", "Kp5"},           {"KP6", "Kp6"},
    {"KP7", "Kp7"},           {"KP8", "Kp8"},
    {"KP9", "Kp9"},           {"MUTE", "VolumeMute"},
    {"VOL-", "VolumeDown"},   {"VOL+", "VolumeUp"},
    {"HNGL", "Lang1"},        {"HJCV", "Lang2"},
    {"KATA", "Lang3"},        {"HIRA", "Lang4"},
    {"HZTG", "Lang5"},        {"HKTG", "KanaMode"},
    {"HELP", "Help"},         {"I150", "Sleep"},
    {"I218", "Print"},        {"I231", "Cancel"},
};

}  // namespace

// The result views the static table, not the argument, so it may outlive the buffer the XKB name
// was read from.
std::string_view vocabulary_name_for_xkb_key(std::string_view xkb_name) {
  // A linear scan is enough here: the hook looks names up while loading the keyboard and keeps
  // them by keycode, so key events do not come through this loop.
  for (const auto& row : kRows)
    if (row.xkb == xkb_name) return row.name;
  // Empty means no vocabulary name. The hook then leaves the keycode unnamed and describes its
  // events by number, and a combination can still reach it as "Unknown(N)".
  return {};
}

}  // namespace lorvo::platform::linux_x11
