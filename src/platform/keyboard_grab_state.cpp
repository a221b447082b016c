// The swallowing decision, one call per key event.
#include "platform/keyboard_grab_state.h"

#include <algorithm>
#include <array>

namespace lorvo::platform::keyboard {
namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

template <class Names>
std::set<std::string> lowered(const Names& names) {
  std::set<std::string> out;
  for (const auto& name : names) out.insert(ascii_lower(name));
  return out;
}

bool combo_matches(const std::set<std::string>& pressed_lower, const Combo& combo) {
  if (combo.empty()) return false;
  // Set equality ignores order and repeats but not extra keys: ControlLeft+Space does not match
  // while ShiftLeft is down too.
  return lowered(combo) == pressed_lower;
}

bool matches_modifier_only_combo(const std::set<std::string>& pressed, const Combos& combos) {
  auto pressed_lower = lowered(pressed);
  return std::any_of(combos.begin(), combos.end(), [&](const Combo& combo) {
    return is_modifier_only(combo) && combo_matches(pressed_lower, combo);
  });
}

}  // namespace

bool is_modifier_name(std::string_view name) {
  // Entries must be lower case, since the name is lowered before the comparison; "alt" takes in
  // AltGr as well.
  static constexpr std::array<std::string_view, 6> kPrefixes = {"meta", "control", "shift",
                                                                "alt",  "option",  "function"};
  std::string lower = ascii_lower(name);
  return std::any_of(kPrefixes.begin(), kPrefixes.end(),
                     [&](std::string_view prefix) { return lower.starts_with(prefix); });
}

bool is_modifier_only(const Combo& combo) {
  return !combo.empty() && std::all_of(combo.begin(), combo.end(), [](const std::string& name) {
    return is_modifier_name(name);
  });
}

bool matches_any_combo(const std::set<std::string>& pressed, const Combos& combos) {
  auto pressed_lower = lowered(pressed);
  return std::any_of(combos.begin(), combos.end(),
                     [&](const Combo& combo) { return combo_matches(pressed_lower, combo); });
}

bool update_grab_hotkey_state(GrabHotkeyState& state, const std::string& key_name, bool is_press,
                              const Combos& combos) {
  if (!is_press) {
    state.pressed.erase(key_name);
    if (state.pressed.empty()) state.active = false;
    // The release follows the fate of its press, whatever is held now, so the application never
    // sees half of a swallowed stroke.
    return state.swallowed.erase(key_name) > 0;
  }

  state.pressed.insert(key_name);
  bool matched = matches_any_combo(state.pressed, combos);
  bool modifier_match = matched && matches_modifier_only_combo(state.pressed, combos);
  bool swallow;
  if (state.active) {
    // With ControlLeft+Space bound, Space is swallowed, and so is KeyA pressed while Space is
    // down. Once Space is up, swallowed is empty though ControlLeft keeps active true, so a new
    // KeyA passes. After a modifier-only match nothing was swallowed either, so further keys pass
    // unless they complete a combination with a non-modifier key.
    swallow = !(state.swallowed.empty() && (!matched || modifier_match));
  } else if (!matched) {
    swallow = false;
  } else {
    state.active = true;
    swallow = !modifier_match;
  }
  if (swallow) state.swallowed.insert(key_name);
  return swallow;
}

}  // namespace lorvo::platform::keyboard
