// Key strokes on Wayland through the virtual-keyboard protocol (wlroots
// compositors): a keyboard of our own on the user's seat, with a keymap
// compiled by xkbcommon from the default rules (the "us" layout unless the
// XKB_DEFAULT_* variables say otherwise). Keys are named by X keysym as on
// X11 and found in that keymap; modifier state is sent with every change,
// as a physical keyboard's compositor-side state would be.
//
// The held modifiers of the user's own keyboard never reach the target
// while we type: the compositor sends the focused client the state of the
// keyboard that spoke last, which is ours. So release_held_modifiers has
// nothing to release.
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "platform/linux/wayland_client.h"
#include "platform/linux/wayland_session.h"
#include "wayland/virtual-keyboard-unstable-v1-client-protocol.h"

namespace lorvo::platform::wayland {
namespace {

constexpr auto kKeyHold = std::chrono::milliseconds(10);
// Evdev codes are XKB key codes minus 8.
constexpr uint32_t kEvdevOffset = 8;

uint32_t now_ms() {
  using namespace std::chrono;
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

struct XkbParts {
  xkb_context* context = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;
  ~XkbParts() {
    if (state) xkb_state_unref(state);
    if (keymap) xkb_keymap_unref(keymap);
    if (context) xkb_context_unref(context);
  }
};

// The first key that gives `keysym` on the first layout's first level.
std::optional<xkb_keycode_t> keycode_of(xkb_keymap* keymap, xkb_keysym_t keysym) {
  for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap);
       ++code) {
    const xkb_keysym_t* syms = nullptr;
    int count = xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms);
    for (int i = 0; i < count; ++i)
      if (syms[i] == keysym) return code;
  }
  return std::nullopt;
}

// Lives on the connection's thread.
class VirtualKeyboard {
 public:
  ~VirtualKeyboard() {
    if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
  }

  Status open(Client& client) {
    const auto& globals = client.globals();
    if (!globals.virtual_keyboard)
      return fail(std::string(
          "this Wayland compositor offers no virtual keyboard (zwp_virtual_keyboard_v1) for the "
          "paste keystroke"));
    if (!globals.seat) return fail(std::string("the Wayland compositor has no seat"));
    xkb_.context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!xkb_.context) return fail(std::string("xkbcommon cannot start"));
    xkb_.keymap = xkb_keymap_new_from_names(xkb_.context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!xkb_.keymap) return fail(std::string("xkbcommon cannot compile the default keymap"));
    xkb_.state = xkb_state_new(xkb_.keymap);
    if (auto sent = send_keymap(client, globals); !sent) return sent;
    return {};
  }

  Status press(const std::string& keysym_name, bool down) {
    xkb_keysym_t keysym = xkb_keysym_from_name(keysym_name.c_str(), XKB_KEYSYM_NO_FLAGS);
    if (keysym == XKB_KEY_NoSymbol) return fail(fmt::format("unknown key \"{}\"", keysym_name));
    auto code = keycode_of(xkb_.keymap, keysym);
    if (!code) return fail(fmt::format("no key of the keymap gives \"{}\"", keysym_name));
    zwp_virtual_keyboard_v1_key(
        keyboard_, now_ms(), *code - kEvdevOffset,
        down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    xkb_state_update_key(xkb_.state, *code, down ? XKB_KEY_DOWN : XKB_KEY_UP);
    zwp_virtual_keyboard_v1_modifiers(
        keyboard_, xkb_state_serialize_mods(xkb_.state, XKB_STATE_MODS_DEPRESSED),
        xkb_state_serialize_mods(xkb_.state, XKB_STATE_MODS_LATCHED),
        xkb_state_serialize_mods(xkb_.state, XKB_STATE_MODS_LOCKED),
        xkb_state_serialize_layout(xkb_.state, XKB_STATE_LAYOUT_EFFECTIVE));
    return {};
  }

 private:
  Status send_keymap(Client& client, const Globals& globals) {
    char* text = xkb_keymap_get_as_string(xkb_.keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    if (!text) return fail(std::string("xkbcommon cannot write the keymap"));
    size_t size = std::strlen(text) + 1;
    int fd = memfd_create("lorvo-keymap", MFD_CLOEXEC);
    bool written = fd >= 0 && write(fd, text, size) == static_cast<ssize_t>(size);
    std::free(text);
    if (!written) {
      if (fd >= 0) close(fd);
      return fail(std::string("cannot hand the keymap to the compositor"));
    }
    keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(globals.virtual_keyboard,
                                                                        globals.seat);
    zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                   static_cast<uint32_t>(size));
    close(fd);
    // A compositor that refuses us says so as a protocol error.
    if (wl_display_roundtrip(client.display()) < 0)
      return fail(std::string("the compositor refused the virtual keyboard"));
    return {};
  }

  XkbParts xkb_;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
};

class VirtualKeyboardKeys : public KeySynthesizer {
 public:
  explicit VirtualKeyboardKeys(ConnectionSource connection) : connection_(std::move(connection)) {}
  ~VirtualKeyboardKeys() override {
    // The keyboard belongs to the connection's thread; a connection that is
    // already gone takes it along.
    if (client_ && keyboard_) client_->post([raw = keyboard_.release()] { delete raw; });
  }

  lorvo::Status release_held_modifiers() override { return {}; }

  lorvo::Status tap(const KeyCombo& combo) override {
    std::vector<std::string> order = combo.modifiers;
    order.push_back(combo.key);
    for (size_t i = 0; i < order.size(); ++i) {
      if (auto down = edge(order[i], true); !down) {
        // The first failure is the one reported; the keys already down go up.
        (void)release(order, i);
        return down;
      }
      if (i + 1 == order.size()) std::this_thread::sleep_for(kKeyHold);
    }
    return release(order, order.size());
  }

 private:
  // Releases the first `count` keys of `order`, last first.
  lorvo::Status release(const std::vector<std::string>& order, size_t count) {
    lorvo::Status outcome;
    for (size_t i = count; i-- > 0;) {
      auto up = edge(order[i], false);
      if (!up && outcome) outcome = up;
    }
    return outcome;
  }

  lorvo::Status edge(const std::string& keysym, bool down) {
    auto client = connection_();
    if (!client) return fail(client.error());
    auto done = (*client)->call([this, &client, &keysym, down]() -> lorvo::Status {
      if (keyboard_ && client_ != *client) {
        // The old connection broke; its thread no longer runs.
        keyboard_.reset();
        client_.reset();
      }
      if (!keyboard_) {
        auto keyboard = std::make_unique<VirtualKeyboard>();
        if (auto opened = keyboard->open(**client); !opened) return opened;
        keyboard_ = std::move(keyboard);
        client_ = *client;
      }
      return keyboard_->press(keysym, down);
    });
    if (!done) return fail(done.error());
    return *done;
  }

  ConnectionSource connection_;
  // Made and used on the connection's thread; the connection outlives it.
  std::shared_ptr<Client> client_;
  std::unique_ptr<VirtualKeyboard> keyboard_;
};

}  // namespace

std::shared_ptr<KeySynthesizer> create_virtual_keyboard(ConnectionSource connection) {
  return std::make_shared<VirtualKeyboardKeys>(std::move(connection));
}

}  // namespace lorvo::platform::wayland
