/*
 * Checks how X keys get the application's key names, in two stages. The first test needs no X
 * server: it looks up XKB key names in the table and asks only that each result belongs to the
 * vocabulary. The second opens the hook on the running server and pins the exact name for each
 * keycode.
 */
#include "platform/linux/x11_key_names.h"

#include <gtest/gtest.h>

#include "platform/keyboard_keys.h"
#include "platform/linux/x11_keyboard_hook.h"

using lorvo::platform::linux_x11::vocabulary_name_for_xkb_key;
using lorvo::platform::linux_x11::X11KeyboardHook;

TEST(X11KeyNames, every_table_name_is_a_vocabulary_name) {
  const char* xkb_names[] = {"ESC",  "FK01", "FK24", "TLDE", "AE01", "AE13", "BKSP",
                             "AD11", "BKSL", "AC12", "LFSH", "LSGT", "AB11", "LCTL",
                             "RCTL", "LALT", "RALT", "LWIN", "RWIN", "COMP", "PRSC",
                             "KPEN", "KPEQ", "I129", "HNGL", "HKTG", "HELP", "I150"};
  for (const char* xkb : xkb_names) {
    auto name = vocabulary_name_for_xkb_key(xkb);
    EXPECT_TRUE(lorvo::platform::keyboard::is_plain_key_name(name)) << xkb << " -> " << name;
  }
  // A key the table does not know gives an empty name, not a guess.
  EXPECT_TRUE(vocabulary_name_for_xkb_key("I147").empty());
}

TEST(X11KeyNames, names_the_physical_keys_of_the_servers_keymap) {
  auto hook = X11KeyboardHook::open();
  // Opening needs a reachable X server; the assertion stops the test before the hook is
  // dereferenced.
  ASSERT_TRUE(hook) << hook.error();
  // The test desktop's server uses the evdev keycodes.
  struct Case {
    // Evdev keycodes are the kernel's key codes plus 8: KEY_A is 30, so KeyA is 38.
    unsigned keycode;
    const char* name;
  } cases[] = {
      {38, "KeyA"},        {52, "KeyZ"},          {10, "Num1"},          {19, "Num0"},
      {49, "BackQuote"},   {22, "Backspace"},     {119, "Delete"},       {118, "Insert"},
      {36, "Return"},      {104, "KpReturn"},     {65, "Space"},         {23, "Tab"},
      {37, "ControlLeft"}, {105, "ControlRight"}, {50, "ShiftLeft"},     {62, "ShiftRight"},
      {64, "Alt"},         {108, "AltGr"},        {133, "MetaLeft"},     {134, "MetaRight"},
      {135, "Apps"},       {66, "CapsLock"},      {94, "IntlBackslash"}, {67, "F1"},
      {96, "F12"},         {191, "F13"},          {111, "UpArrow"},      {113, "LeftArrow"},
      {90, "Kp0"},         {63, "KpMultiply"},    {121, "VolumeMute"},   {77, "NumLock"}};
  for (const auto& c : cases) {
    auto key = (*hook)->describe_key(c.keycode, true);
    EXPECT_EQ(key.name, c.name) << c.keycode;
    EXPECT_EQ(key.raw_code, std::nullopt) << c.keycode;
    EXPECT_EQ(key.scan_code, c.keycode);
  }
  // Only a key without a name carries its raw code, and the number is repeated in the name so that
  // it can still be told apart.
  auto unknown = (*hook)->describe_key(147, false);
  EXPECT_EQ(unknown.name, "Unknown(147)");
  EXPECT_EQ(unknown.raw_code, 147u);
}
