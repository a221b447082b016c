/*
 * Chooses the clipboard and the key synthesizer by session kind: Wayland gets its own
 * implementations, any other session the general ones, and only the general clipboard needs the
 * main-thread executor.
 */
#include "platform/session_insertion.h"

#include "platform/linux/wayland_session.h"
#include "platform/session.h"

namespace lorvo::platform {

std::shared_ptr<Clipboard> create_session_clipboard(
    std::shared_ptr<MainThreadExecutor> main_thread) {
  if (session_kind() == SessionKind::kWayland) return wayland::create_data_control_clipboard();
  return create_clipboard(std::move(main_thread));
}

std::shared_ptr<KeySynthesizer> create_session_key_synthesizer() {
  if (session_kind() == SessionKind::kWayland) return wayland::create_paste_keys();
  return create_key_synthesizer();
}

}  // namespace lorvo::platform
