// The keyboard language of the active XKB group, with layouts set by
// setxkbmap on the test display and groups switched through XKB.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status

#include <cstdlib>

#include "platform/keyboard_language.h"

namespace lorvo::platform {
namespace {

// Opens a connection of its own for each call. XSync returns only after the server has handled the
// lock, so a reading made over another connection afterwards sees the new group.
void lock_group(int group) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned>(group));
  XSync(display, False);
  XCloseDisplay(display);
}

class KeyboardLanguage : public ::testing::Test {
 protected:
  void TearDown() override {
    // Layout and locked group live in the X server, not in this process, so without this reset
    // they would carry over into later tests.
    std::system("setxkbmap -layout us");
    lock_group(0);
  }
};

TEST_F(KeyboardLanguage, follows_the_layout_of_the_active_group) {
  struct Case {
    std::string setxkbmap;
    int group;
    std::string language;
  };
  // Groups count from 0 along the layout list: with "us,de", group 1 is de. The ch row shows that
  // the variant can decide the language: ch with variant fr gives "fr".
  const Case cases[] = {
      {"-layout us", 0, "en"},
      {"-layout us,de", 1, "de"},
      {"-layout us,de", 0, "en"},
      {"-layout ch -variant fr", 0, "fr"},
      {"-layout us,ru -variant ,", 1, "ru"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setxkbmap + " group " + std::to_string(c.group));
    ASSERT_EQ(std::system(("setxkbmap " + c.setxkbmap).c_str()), 0);
    lock_group(c.group);
    auto language = get_keyboard_language();
    ASSERT_TRUE(language) << language.error();
    EXPECT_EQ(*language, c.language);
  }
}

TEST_F(KeyboardLanguage, a_layout_unknown_to_the_keyboard_configuration_has_no_languages) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  // Five NUL-terminated strings: rules, model, layout, variant and options, the last two empty.
  // The literal's implicit NUL ends the fifth, which is why sizeof is passed below.
  const char names[] = "evdev\0pc105\0zz\0\0";
  XChangeProperty(display, DefaultRootWindow(display),
                  XInternAtom(display, "_XKB_RULES_NAMES", False), XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(names), sizeof names);
  XSync(display, False);
  XCloseDisplay(display);
  lock_group(0);
  auto language = get_keyboard_language();
  ASSERT_FALSE(language);
  EXPECT_EQ(language.error(), "Failed to get input source languages");
}

}  // namespace
}  // namespace lorvo::platform
