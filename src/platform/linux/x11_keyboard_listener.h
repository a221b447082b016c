// The keyboard-listener child on X11: its connection to the application and
// its event loop, which waits on the X connection, the combinations arriving
// on standard input and the application's end of the connection at once.
// The loop is a function of its two descriptors so it can also run inside a
// test process.
#pragma once

#include <functional>

#include "platform/keyboard_fd.h"
#include "platform/keyboard_grab_state.h"
#include "utils/result.h"

namespace lorvo::platform::linux_x11 {

// Reads LORVO_KEYBOARD_PORT and LORVO_KEYBOARD_TOKEN (which it removes from
// the environment), connects to 127.0.0.1 at that port with Nagle's algorithm
// off and sends the token line.
Result<keyboard::UniqueFd> connect_to_application();

struct ListenerLoopOptions {
  // Called after each combinations line was applied, with the number of
  // grabs the server accepted.
  std::function<void(const keyboard::Combos&, size_t grabs)> on_combos_applied;
};

// Hears and swallows keys until the application closes `events_fd` or a
// write to it fails. `combos_fd` carries the combinations lines; its end
// leaves the last list in force.
Status run_listener_loop(int events_fd, int combos_fd, const ListenerLoopOptions& options = {});

}  // namespace lorvo::platform::linux_x11
