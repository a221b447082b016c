/*
 * Checks plan_grabs as a plain calculation, with a hand-made keyboard description in place of an X
 * server. A combination gives grabs for each plain key that can complete it, with its modifiers as
 * the mask, repeated for the lock keys' states. The helpers build the expected lists in the
 * planner's order, since the comparison is exact.
 */
#include "platform/linux/x11_keyboard_grabs.h"

#include <gtest/gtest.h>

using lorvo::platform::linux_x11::KeyboardDescription;
using lorvo::platform::linux_x11::plan_grabs;
using lorvo::platform::linux_x11::PlannedGrab;

namespace {

// These are the X protocol's modifier bits, one bit each, so masks combine with |.
constexpr unsigned kShift = 1, kLock = 2, kControl = 4, kMod1 = 8, kMod2 = 16, kMod4 = 64;

// A PC keyboard as the default keymap lays it out.
KeyboardDescription pc_keyboard() {
  KeyboardDescription k;
  // The names are stored in lower case; the "any case" row finds "CONTROLLEFT" through them.
  k.keycode_by_lower_name = {{"controlleft", 37}, {"controlright", 105}, {"shiftleft", 50},
                             {"alt", 64},         {"metaleft", 133},     {"space", 65},
                             {"keya", 38},        {"keyk", 45},          {"capslock", 66}};
  k.modifier_mask_by_keycode[37] = kControl;
  k.modifier_mask_by_keycode[105] = kControl;
  k.modifier_mask_by_keycode[50] = kShift;
  k.modifier_mask_by_keycode[64] = kMod1;
  k.modifier_mask_by_keycode[133] = kMod4;
  // CapsLock has a modifier mask like Control, yet a case below expects it to be grabbed as a
  // plain key.
  k.modifier_mask_by_keycode[66] = kLock;
  k.lock_mask = kLock;
  k.num_lock_mask = kMod2;
  return k;
}

// X matches a grab against the exact modifier state, so a grab for Control alone would miss the
// key while Num Lock is on. For Control the masks are 4, 6, 20 and 22, already in ascending order.
std::vector<PlannedGrab> variants(uint8_t keycode, unsigned modifiers) {
  return {{keycode, modifiers},
          {keycode, modifiers | kLock},
          {keycode, modifiers | kMod2},
          {keycode, modifiers | kLock | kMod2}};
}

std::vector<PlannedGrab> joined(std::vector<std::vector<PlannedGrab>> parts) {
  std::vector<PlannedGrab> out;
  for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  // Sorting lets a case list its keys in any order: CapsLock (66) stands before KeyA (38) in one
  // of them.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(X11KeyboardGrabs, grabs_each_completing_key_with_its_modifiers_in_lock_variants) {
  struct Case {
    const char* name;
    lorvo::platform::keyboard::Combos combos;
    std::vector<PlannedGrab> grabs;
  } cases[] = {
      {"modifier and key", {{"ControlLeft", "Space"}}, variants(65, kControl)},
      {"two modifiers, any case",
       {{"shiftleft", "CONTROLLEFT", "KeyK"}},
       variants(45, kShift | kControl)},
      {"two plain keys: either can complete it",
       {{"KeyA", "Space"}},
       joined({variants(38, 0), variants(65, 0)})},
      {"modifier-only combinations are never grabbed",
       {{"MetaLeft"}, {"ControlLeft", "ShiftLeft"}},
       {}},
      {"Fn never reaches X, so its combinations cannot complete", {{"Function", "KeyA"}}, {}},
      {"unmapped names cannot complete", {{"ControlLeft", "Lang5"}}, {}},
      {"Unknown(N) is keycode N", {{"Alt", "Unknown(147)"}}, variants(147, kMod1)},
      {"CapsLock is a plain key",
       {{"CapsLock", "KeyA"}},
       joined({variants(66, 0), variants(38, 0)})},
      {"duplicates collapse",
       {{"ControlLeft", "Space"}, {"controlleft", "space", "Space"}},
       variants(65, kControl)},
      {"the other Control key shares the mask",
       {{"ControlRight", "Space"}, {"ControlLeft", "Space"}},
       variants(65, kControl)},
      {"empty combinations are ignored", {{}}, {}},
  };
  auto keyboard = pc_keyboard();
  for (const auto& c : cases) EXPECT_EQ(plan_grabs(c.combos, keyboard), c.grabs) << c.name;
}

TEST(X11KeyboardGrabs, without_num_lock_the_variants_collapse) {
  auto keyboard = pc_keyboard();
  // With no Num Lock bit the four masks are 4, 6, 4 and 6, and the repeats must be dropped.
  keyboard.num_lock_mask = 0;
  std::vector<PlannedGrab> expected = {{65, kControl}, {65, kControl | kLock}};
  EXPECT_EQ(plan_grabs({{"ControlLeft", "Space"}}, keyboard), expected);
}
