// The keyboard listener of one application, as the five keyboard commands
// drive it: start (which replaces a running listener), stop, reset of the
// held keys, and the hotkey combinations, which survive restarts of the child
// and of the listener. Starts, stops and resets are serialised, so there is
// never more than one supervisor. Kept in the application's managed state,
// whose end stops it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "framework/app_handle.h"
#include "system/keyboard/listener_supervisor.h"
#include "utils/result.h"

namespace lorvo::system::keyboard {

class KeyListener {
 public:
  explicit KeyListener(ListenerOptions options = {}) : options_(std::move(options)) {}
  ~KeyListener();
  KeyListener(const KeyListener&) = delete;
  KeyListener& operator=(const KeyListener&) = delete;

  // Stops a running listener, then starts a new supervisor and its child.
  Status start(framework::AppHandle& app);
  // Stops the supervisor and the child, then emits an empty "keys_held".
  void stop();
  // Empties the held keys and emits an empty "keys_held" while running.
  void reset_pressed_keys();
  // Keeps the combinations and sends them to a running child.
  void sync_combos(Combos combos);

  bool running();
  std::optional<uint16_t> port();
  std::optional<pid_t> child_pid() { return slots_.child_pid(); }
  std::vector<std::string> held_keys();

 private:
  void stop_locked();

  ListenerOptions options_;
  ListenerSlots slots_;
  std::mutex lifecycle_mutex_;  // held for the whole of start, stop and reset
  std::unique_ptr<ListenerSupervisor> supervisor_;
};

// The application's listener, created in its managed state on first use.
std::shared_ptr<KeyListener> key_listener_of(framework::AppHandle& app);

}  // namespace lorvo::system::keyboard
