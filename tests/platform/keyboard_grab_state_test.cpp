/*
 * Feeds key presses and releases one at a time into the hotkey state machine and checks, for each,
 * whether the event is kept from other programs. The state carries over between events: which keys
 * are down, which were swallowed and whether a combination is active. The list of combinations is
 * passed in afresh with each event, so tests can change it midway. Order matters throughout, since
 * the same key may pass or be swallowed depending on what came before it.
 */
#include "platform/keyboard_grab_state.h"

#include <gtest/gtest.h>

using lorvo::platform::keyboard::Combos;
using lorvo::platform::keyboard::GrabHotkeyState;
using lorvo::platform::keyboard::is_modifier_name;
using lorvo::platform::keyboard::update_grab_hotkey_state;

namespace {

// One key event and the answer expected for it; press is false for a release.
struct Step {
  const char* key;
  bool press;
  bool swallowed;
};

// Steps run in order against one fresh state, and active_after is compared once the last step is
// done.
struct Sequence {
  const char* name;
  std::vector<Step> steps;
  bool active_after;
};

// MetaLeft stands alone and also begins a longer combination, so pressing it completes one and can
// still lead to the other. The two single-key entries consist of modifiers, which activate without
// being swallowed.
const Combos kCombos = {{"ControlLeft", "Space"}, {"MetaLeft", "KeyK"}, {"MetaLeft"}, {"Function"}};

}  // namespace

// Held keys must equal a combination exactly: ShiftLeft, ControlLeft and Space match nothing
// although two of them form one. Further presses are swallowed while a swallowed key is still
// down. In the first row KeyA comes while Space is held and is swallowed; in the row where Space
// is released first, KeyA passes although the state is still active.
TEST(GrabHotkeyState, swallows_completing_keys_further_presses_and_their_releases_row_by_row) {
  const Sequence sequences[] = {
      {"combo, extra key, releases",
       {{"ControlLeft", true, false},
        {"Space", true, true},
        {"KeyA", true, true},
        {"Space", false, true},
        {"KeyA", false, true},
        {"ControlLeft", false, false}},
       false},
      {"modifier-only combo passes",
       {{"Function", true, false}, {"Function", false, false}},
       false},
      {"modifier-only then full combo",
       {{"MetaLeft", true, false},
        {"KeyK", true, true},
        {"KeyK", false, true},
        {"MetaLeft", false, false}},
       false},
      {"modifier-only then a key of no combo",
       {{"MetaLeft", true, false},
        {"KeyJ", true, false},
        {"KeyJ", false, false},
        {"MetaLeft", false, false}},
       false},
      {"three keys match no combo",
       {{"ShiftLeft", true, false}, {"ControlLeft", true, false}, {"Space", true, false}},
       false},
      {"release of a key never pressed", {{"KeyQ", false, false}}, false},
      {"modifier release first leaves the combo active",
       {{"ControlLeft", true, false},
        {"Space", true, true},
        {"ControlLeft", false, false},
        {"KeyB", true, true}},
       true},
      {"once the swallowed key is up a press of no combo passes",
       {{"ControlLeft", true, false},
        {"Space", true, true},
        {"Space", false, true},
        {"KeyA", true, false}},
       true},
      {"repeated press of a swallowed key",
       {{"ControlLeft", true, false}, {"Space", true, true}, {"Space", true, true}},
       true},
  };
  for (const auto& sequence : sequences) {
    GrabHotkeyState state;
    for (size_t i = 0; i < sequence.steps.size(); ++i) {
      const auto& step = sequence.steps[i];
      EXPECT_EQ(update_grab_hotkey_state(state, step.key, step.press, kCombos), step.swallowed)
          << sequence.name << ", step " << i << " (" << step.key << ")";
    }
    EXPECT_EQ(state.active, sequence.active_after) << sequence.name;
  }
}

TEST(GrabHotkeyState, compares_combinations_ignoring_ascii_case_but_keeps_names_exact) {
  GrabHotkeyState state;
  // The list names Space twice in different case, yet two held keys complete it, so duplicates
  // count once. The swallowed set keeps the spelling of the event, not that of the list.
  Combos combos = {{"controlleft", "SPACE", "Space"}};
  EXPECT_FALSE(update_grab_hotkey_state(state, "ControlLeft", true, combos));
  EXPECT_TRUE(update_grab_hotkey_state(state, "Space", true, combos));
  EXPECT_EQ(state.swallowed, std::set<std::string>{"Space"});
  // A release removes by exact text: "space" is another name.
  EXPECT_FALSE(update_grab_hotkey_state(state, "space", false, combos));
  EXPECT_TRUE(update_grab_hotkey_state(state, "Space", false, combos));
}

// Keys stay down from one press to the next, so each list is tried with one, two and three held
// keys.
TEST(GrabHotkeyState, never_swallows_or_activates_without_combinations_or_with_empty_ones) {
  for (const Combos& combos : {Combos{}, Combos{{}}}) {
    GrabHotkeyState state;
    for (const char* key : {"ControlLeft", "Space", "KeyA"}) {
      EXPECT_FALSE(update_grab_hotkey_state(state, key, true, combos));
      EXPECT_FALSE(state.active);
    }
  }
}

// A release is decided by the swallowed set and not by the list, or the other programs would see a
// key go up that they never saw go down.
TEST(GrabHotkeyState, a_list_change_applies_to_later_events_only) {
  GrabHotkeyState state;
  EXPECT_FALSE(update_grab_hotkey_state(state, "ControlLeft", true, kCombos));
  EXPECT_TRUE(update_grab_hotkey_state(state, "Space", true, kCombos));
  // The combination is gone, yet the swallowed key's release stays swallowed.
  EXPECT_TRUE(update_grab_hotkey_state(state, "Space", false, {}));
}

// The prefix is compared without regard to case and whatever follows it is ignored, so "optionx"
// counts. CapsLock does not, and neither does an empty name.
TEST(GrabHotkeyState, modifier_names_are_recognised_by_prefix) {
  struct Case {
    const char* name;
    bool modifier;
  } cases[] = {{"MetaLeft", true},     {"MetaRight", true}, {"ControlLeft", true},
               {"ControlRight", true}, {"ShiftLeft", true}, {"ShiftRight", true},
               {"Alt", true},          {"AltGr", true},     {"Function", true},
               {"optionx", true},      {"CapsLock", false}, {"KeyA", false},
               {"Unknown(55)", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(is_modifier_name(c.name), c.modifier) << c.name;
}
