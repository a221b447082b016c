// Which passive key grabs make the hotkey combinations swallowable on X11.
// X withholds a key press from the focused window only when a grab on that
// key and the current modifier state was set up in advance, so each
// combination that is not made only of modifiers grabs each of its other keys
// (the keys that can complete it) with the modifier bits of its modifier keys,
// in four variants for Caps Lock and Num Lock. A grab only freezes the
// keyboard; the swallowing state then decides whether the press is dropped or
// replayed to the focused window. A combination whose completing key is a
// modifier, or that holds a key X never sees (Fn), is heard but never grabbed.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keyboard_grab_state.h"

namespace lorvo::platform::linux_x11 {

// What the planner needs to know of the server's keyboard.
struct KeyboardDescription {
  std::map<std::string, uint8_t> keycode_by_lower_name;  // ASCII-lower-cased vocabulary name
  std::array<unsigned, 256> modifier_mask_by_keycode{};  // 0 when the key is no X modifier
  unsigned lock_mask = 0;
  unsigned num_lock_mask = 0;

  // The keycode of a combination's name, compared ignoring ASCII case;
  // "Unknown(N)" names the keycode N.
  std::optional<uint8_t> keycode_of(std::string_view name) const;
};

struct PlannedGrab {
  uint8_t keycode;
  unsigned modifiers;
  auto operator<=>(const PlannedGrab&) const = default;
};

// The grabs for these combinations, without duplicates, sorted.
std::vector<PlannedGrab> plan_grabs(const keyboard::Combos& combos,
                                    const KeyboardDescription& keyboard);

}  // namespace lorvo::platform::linux_x11
