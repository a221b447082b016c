// Whether the listener child withholds a key event from the focused
// application. The key that completes a hotkey combination is swallowed,
// every further key pressed while that combination is held is swallowed too,
// and so are the releases of swallowed keys; combinations made only of
// modifier keys are never swallowed, so the system keeps its modifiers.
// Combinations compare with the pressed keys ignoring ASCII letter case.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lorvo::platform::keyboard {

using Combo = std::vector<std::string>;
using Combos = std::vector<Combo>;

struct GrabHotkeyState {
  std::set<std::string> pressed;    // keys down, names exactly as delivered
  std::set<std::string> swallowed;  // keys whose press was swallowed, release to come
  bool active = false;              // a combination matched since pressed was last empty
};

// A name whose lower-cased form begins with "meta", "control", "shift",
// "alt", "option" or "function" (CapsLock is not a modifier).
bool is_modifier_name(std::string_view name);

// Not empty and made only of modifier names.
bool is_modifier_only(const Combo& combo);

// Some non-empty combination whose lower-cased name set equals the
// lower-cased pressed set.
bool matches_any_combo(const std::set<std::string>& pressed, const Combos& combos);

// Updates the state with one key event and answers true when the event is
// swallowed.
bool update_grab_hotkey_state(GrabHotkeyState& state, const std::string& key_name, bool is_press,
                              const Combos& combos);

}  // namespace lorvo::platform::keyboard
