// The plain key names and the "Unknown(N)" form.
#include "platform/keyboard_keys.h"

#include <algorithm>
#include <limits>

namespace lorvo::platform::keyboard {

// The array's size is fixed by kPlainKeyCount, so the constant must change with the list: an extra
// name does not compile, while a missing one leaves an empty entry that is_plain_key_name would
// accept as a name.
const std::array<std::string_view, kPlainKeyCount>& plain_key_names() {
  static constexpr std::array<std::string_view, kPlainKeyCount> kNames = {
      "Alt",
      "AltGr",
      "Backspace",
      "CapsLock",
      "ControlLeft",
      "ControlRight",
      "Delete",
      "DownArrow",
      "End",
      "Escape",
      "F1",
      "F10",
      "F11",
      "F12",
      "F13",
      "F14",
      "F15",
      "F16",
      "F17",
      "F18",
      "F19",
      "F20",
      "F21",
      "F22",
      "F23",
      "F24",
      "F2",
      "F3",
      "F4",
      "F5",
      "F6",
      "F7",
      "F8",
      "F9",
      "Home",
      "LeftArrow",
      "MetaLeft",
      "MetaRight",
      "PageDown",
      "PageUp",
      "Return",
      "RightArrow",
      "ShiftLeft",
      "ShiftRight",
      "Space",
      "Tab",
      "UpArrow",
      "PrintScreen",
      "ScrollLock",
      "Pause",
      "NumLock",
      "BackQuote",
      "Num1",
      "Num2",
      "Num3",
      "Num4",
      "Num5",
      "Num6",
      "Num7",
      "Num8",
      "Num9",
      "Num0",
      "Minus",
      "Equal",
      "KeyQ",
      "KeyW",
      "KeyE",
      "KeyR",
      "KeyT",
      "KeyY",
      "KeyU",
      "KeyI",
      "KeyO",
      "KeyP",
      "LeftBracket",
      "RightBracket",
      "KeyA",
      "KeyS",
      "KeyD",
      "KeyF",
      "KeyG",
      "KeyH",
      "KeyJ",
      "KeyK",
      "KeyL",
      "SemiColon",
      "Quote",
      "BackSlash",
      "IntlBackslash",
      "IntlRo",
      "IntlYen",
      "KanaMode",
      "KeyZ",
      "KeyX",
      "KeyC",
      "KeyV",
      "KeyB",
      "KeyN",
      "KeyM",
      "Comma",
      "Dot",
      "Slash",
      "Insert",
      "KpReturn",
      "KpMinus",
      "KpPlus",
      "KpMultiply",
      "KpDivide",
      "KpDecimal",
      "KpEqual",
      "KpComma",
      "Kp0",
      "Kp1",
      "Kp2",
      "Kp3",
      "Kp4",
      "Kp5",
      "Kp6",
      "Kp7",
      "Kp8",
      "Kp9",
      "VolumeUp",
      "VolumeDown",
      "VolumeMute",
      "Lang1",
      "Lang2",
      "Lang3",
      "Lang4",
      "Lang5",
      "Function",
      "Apps",
      "Cancel",
      "Clear",
      "Kana",
      "Hangul",
      "Junja",
      "Final",
      "Hanja",
      "Hanji",
      "Print",
      "Select",
      "Execute",
      "Help",
      "Sleep",
      "Separator",
  };
  return kNames;
}

// The match is exact and case-sensitive, and "Unknown(N)" names are not in the list.
bool is_plain_key_name(std::string_view name) {
  const auto& names = plain_key_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string unknown_key_name(uint32_t code) {
  return "Unknown(" + std::to_string(code) + ")";
}

namespace {

// Gives either the value or the reason for refusing. T must be narrower than 64 bits, because the
// overflow check relies on spare room in the uint64_t.
template <class T>
ParsedUnsigned<T> parse_unsigned(std::string_view text) {
  // Just one plus is dropped: "+7" gives 7, "++7" is an invalid digit, and "+" alone counts as
  // empty.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return {std::nullopt, "cannot parse integer from empty string"};
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return {std::nullopt, "invalid digit found in string"};
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so value never exceeds T's maximum before the next multiplication
    // and cannot wrap. For uint16_t, "65536" goes from 6553 to 65536 and is refused; "99999x" is
    // reported as too large before the x is reached.
    if (value > std::numeric_limits<T>::max())
      return {std::nullopt, "number too large to fit in target type"};
  }
  return {static_cast<T>(value), {}};
}

}  // namespace

ParsedUnsigned<uint32_t> parse_u32(std::string_view text) {
  return parse_unsigned<uint32_t>(text);
}
ParsedUnsigned<uint16_t> parse_u16(std::string_view text) {
  return parse_unsigned<uint16_t>(text);
}

std::optional<uint32_t> parse_unknown_key_name(std::string_view label) {
  constexpr std::string_view kPrefix = "Unknown(";
  // The length test comes first so that "Unknown(" alone is refused and the subtraction below
  // cannot wrap.
  if (label.size() < kPrefix.size() + 1 || label.substr(0, kPrefix.size()) != kPrefix ||
      label.back() != ')')
    return std::nullopt;
  // For "Unknown(123)", 12 characters less the prefix's 8 and the bracket leave the 3 of "123".
  // "Unknown()" gets this far and yields nothing, as empty text does not parse; the reason is
  // dropped.
  return parse_u32(label.substr(kPrefix.size(), label.size() - kPrefix.size() - 1)).value;
}

}  // namespace lorvo::platform::keyboard
