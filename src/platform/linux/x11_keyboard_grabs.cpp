/*
 * Turns hotkey combinations into the key grabs the hook requests. Names become keycodes, modifier
 * keys fold into one mask, and each remaining key is paired with it. The result is sorted and free
 * of duplicates, so the hook can compare two plans to see whether anything changed.
 */
#include "platform/linux/x11_keyboard_grabs.h"

#include <set>

#include "platform/keyboard_keys.h"

namespace lorvo::platform::linux_x11 {
namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::optional<uint8_t> KeyboardDescription::keycode_of(std::string_view name) const {
  std::string lower = ascii_lower(name);
  auto it = keycode_by_lower_name.find(lower);
  if (it != keycode_by_lower_name.end()) return it->second;
  if (!lower.starts_with("unknown(")) return std::nullopt;
  auto code = keyboard::parse_unknown_key_name("Unknown(" + lower.substr(8));
  // X keycodes run from 8 to 255; the check also keeps the narrowing cast lossless.
  if (!code || *code < 8 || *code > 255) return std::nullopt;
  return static_cast<uint8_t>(*code);
}

std::vector<PlannedGrab> plan_grabs(const keyboard::Combos& combos,
                                    const KeyboardDescription& keyboard) {
  // With masks 0x2 and 0x10 the variants are 0, 0x2, 0x10 and 0x12; a zero Num Lock mask repeats
  // some, which the set drops.
  const unsigned variants[] = {0, keyboard.lock_mask, keyboard.num_lock_mask,
                               keyboard.lock_mask | keyboard.num_lock_mask};
  std::set<PlannedGrab> grabs;
  for (const auto& combo : combos) {
    if (combo.empty() || keyboard::is_modifier_only(combo)) continue;
    unsigned modifiers = 0;
    std::set<uint8_t> completing;
    bool reachable = true;
    for (const auto& name : combo) {
      auto keycode = keyboard.keycode_of(name);
      if (!keycode) {
        reachable = false;
        break;
      }
      if (keyboard::is_modifier_name(name))
        modifiers |= keyboard.modifier_mask_by_keycode[*keycode];
      else
        completing.insert(*keycode);
    }
    if (!reachable) continue;
    for (uint8_t keycode : completing)
      for (unsigned variant : variants) grabs.insert({keycode, modifiers | variant});
  }
  return {grabs.begin(), grabs.end()};
}

}  // namespace lorvo::platform::linux_x11
