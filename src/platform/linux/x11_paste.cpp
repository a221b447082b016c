// Synthetic key strokes through XTest on the shared X connection. Keys are
// named by X keysym and found in the current keyboard map, so Ctrl+V works
// whatever the layout as long as some key produces "v".
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef Status

#include <chrono>
#include <thread>
#include <vector>

#include "platform/insertion.h"
#include "platform/linux/ewmh_x11.h"
#include "utils/logging.h"

namespace lorvo::platform {
namespace {

constexpr const char* kLog = "desktop_lib::platform::input";
// How long tap keeps the key down between its press and its release.
constexpr auto kKeyHold = std::chrono::milliseconds(10);

bool has_xtest(Display* display) {
  int event = 0, error = 0, major = 0, minor = 0;
  return XTestQueryExtension(display, &event, &error, &major, &minor);
}

// Answers 0 both for an unknown keysym name and for a keysym that no key produces; 0 is not a
// valid X keycode, so callers can use it as "no key".
KeyCode keycode_of(Display* display, const std::string& keysym_name) {
  KeySym keysym = XStringToKeysym(keysym_name.c_str());
  if (keysym == NoSymbol) return 0;
  return XKeysymToKeycode(display, keysym);
}

class XTestKeys : public KeySynthesizer {
 public:
  lorvo::Status release_held_modifiers() override {
    // Tells a callback that stopped early from one that reached its end; the status of
    // with_display alone does not show the difference.
    bool ok = false;
    auto status = x11::with_display([&](Display* display) {
      if (!has_xtest(display)) return;
      char keys[32] = {};
      // The server answers one bit per keycode, 256 in 32 bytes. Keycode 37, for example, is bit 5
      // of byte 4.
      XQueryKeymap(display, keys);
      XModifierKeymap* map = XGetModifierMapping(display);
      if (!map) return;
      for (int modifier = 0; modifier < 8; ++modifier) {
        // Caps Lock is a toggle, not a held key.
        if (modifier == LockMapIndex) continue;
        for (int k = 0; k < map->max_keypermod; ++k) {
          // The map is eight rows of max_keypermod keycodes. With four per row, the keys of
          // modifier 2 are entries 8 to 11. Unused places hold 0 and are skipped below.
          KeyCode code = map->modifiermap[modifier * map->max_keypermod + k];
          if (code && (keys[code / 8] & (1 << (code % 8))))
            XTestFakeKeyEvent(display, code, False, CurrentTime);
        }
      }
      XFreeModifiermap(map);
      // Waits until the server has processed the releases, so a stroke sent afterwards does not
      // combine with the old modifiers.
      XSync(display, False);
      ok = true;
    });
    if (!status || !ok) return fail("failed to create event source");
    return {};
  }

  lorvo::Status tap(const KeyCombo& combo) override {
    std::string error;
    auto status = x11::with_display([&](Display* display) {
      if (!has_xtest(display)) {
        error = "failed to create event source";
        return;
      }
      std::vector<KeyCode> modifiers;
      for (const auto& name : combo.modifiers) modifiers.push_back(keycode_of(display, name));
      KeyCode key = keycode_of(display, combo.key);
      // One missing modifier cancels the whole stroke before anything is pressed; otherwise a
      // Ctrl+V without its Ctrl would type a plain "v".
      for (KeyCode code : modifiers)
        if (!code) key = 0;
      if (!key) {
        logging::error(kLog, "no key produces \"{}\" in the current keyboard map", combo.key);
        error = "failed to create key-down event";
        return;
      }
      for (KeyCode code : modifiers) XTestFakeKeyEvent(display, code, True, CurrentTime);
      XTestFakeKeyEvent(display, key, True, CurrentTime);
      // Without this the presses could still sit in Xlib's buffer during the sleep and reach the
      // server together with the releases.
      XSync(display, False);
      std::this_thread::sleep_for(kKeyHold);
      bool up = XTestFakeKeyEvent(display, key, False, CurrentTime);
      // Modifiers go up in the reverse of the order they went down, after the key itself. The call
      // stands left of the && so that each release is still sent when an earlier one failed.
      for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
        up = XTestFakeKeyEvent(display, *it, False, CurrentTime) && up;
      XSync(display, False);
      if (!up) error = "failed to create key-up event";
    });
    if (!status) return fail("failed to create event source");
    if (!error.empty()) return fail(error);
    return {};
  }
};

}  // namespace

std::shared_ptr<KeySynthesizer> create_key_synthesizer() {
  return std::make_shared<XTestKeys>();
}

}  // namespace lorvo::platform
