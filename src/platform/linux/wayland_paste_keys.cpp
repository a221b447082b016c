// The choice between the two ways of typing the paste keystroke on Wayland;
// see create_paste_keys in wayland_session.h.
#include <mutex>

#include "platform/linux/portal_keyboard.h"
#include "platform/linux/wayland_client.h"
#include "platform/linux/wayland_session.h"
#include "utils/logging.h"
#include "utils/paths.h"

namespace lorvo::platform::wayland {
namespace {

constexpr const char* kLog = "desktop_lib::platform::input";
// Joined to the configuration folder in session_portal_keyboard; when no folder is found, an empty
// path is handed on instead.
constexpr const char* kRestoreTokenFile = "remote-desktop-restore-token";

// Null means the portal offers no keyboard; chosen() takes that as "not available" and reports the
// failure itself.
std::shared_ptr<KeySynthesizer> session_portal_keyboard() {
  if (!portal::offers_keyboard()) return nullptr;
  auto dir = system::paths::config_dir();
  return portal::create_portal_keyboard(dir ? *dir / kRestoreTokenFile : std::filesystem::path());
}

// Puts off the choice of keyboard until the first stroke, then passes each call on to the one
// chosen. A failure to choose comes back as the stroke's own error.
class PasteKeys : public KeySynthesizer {
 public:
  // An empty `portal_keyboard`, the default of create_paste_keys, is replaced here, so chosen()
  // can call portal_keyboard_ without testing it.
  PasteKeys(ConnectionSource connection,
            std::function<std::shared_ptr<KeySynthesizer>()> portal_keyboard)
      : connection_(std::move(connection)),
        portal_keyboard_(portal_keyboard ? std::move(portal_keyboard) : session_portal_keyboard) {}

  Status release_held_modifiers() override {
    // chosen() has let go of the mutex by the time it returns, so the stroke itself runs unlocked;
    // the returned shared pointer keeps the keyboard alive meanwhile.
    auto keys = chosen();
    if (!keys) return fail(keys.error());
    return (*keys)->release_held_modifiers();
  }

  Status tap(const KeyCombo& combo) override {
    auto keys = chosen();
    if (!keys) return fail(keys.error());
    return (*keys)->tap(combo);
  }

 private:
  // A desktop that offers neither is asked again at the next paste: its
  // portal may have started since.
  Result<std::shared_ptr<KeySynthesizer>> chosen() {
    // Held through the whole probe, so two threads making the first stroke together cannot create
    // two keyboards: the second waits, then finds chosen_ set.
    std::lock_guard lock(mutex_);
    // Once set, the choice stays for the life of this object, even when a later stroke fails.
    if (chosen_) return chosen_;
    if (offers_virtual_keyboard()) {
      chosen_ = create_virtual_keyboard(connection_);
      return chosen_;
    }
    if (auto portal = portal_keyboard_()) {
      logging::info(kLog, "The paste keystroke goes through the desktop portal's keyboard");
      chosen_ = portal;
      return chosen_;
    }
    return fail(std::string(
        "this desktop offers neither a virtual keyboard (zwp_virtual_keyboard_v1) nor a "
        "remote-desktop keyboard (org.freedesktop.portal.RemoteDesktop) for the paste keystroke"));
  }

  // A failed connection or a failed call counts as "not offered", so chosen() goes on to the
  // portal rather than giving up. The manager alone is not enough, because the protocol creates a
  // virtual keyboard for a seat.
  bool offers_virtual_keyboard() {
    auto client = connection_();
    if (!client) return false;
    auto offered = (*client)->call([raw = client->get()] {
      return raw->globals().virtual_keyboard != nullptr && raw->globals().seat != nullptr;
    });
    return offered && *offered;
  }

  ConnectionSource connection_;
  std::function<std::shared_ptr<KeySynthesizer>()> portal_keyboard_;
  std::mutex mutex_;
  std::shared_ptr<KeySynthesizer> chosen_;  // under mutex_
};

}  // namespace

std::shared_ptr<KeySynthesizer> create_paste_keys(
    ConnectionSource connection, std::function<std::shared_ptr<KeySynthesizer>()> portal_keyboard) {
  return std::make_shared<PasteKeys>(std::move(connection), std::move(portal_keyboard));
}

}  // namespace lorvo::platform::wayland
