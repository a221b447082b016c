// The keyboard-listener child mode, entered from main when
// LORVO_KEYBOARD_LISTENER is exactly "1": connects to the application on the
// loopback port in LORVO_KEYBOARD_PORT, proves itself with the token in
// LORVO_KEYBOARD_TOKEN, then reports key events and swallows hotkeys until the
// application goes away. Returns an error text when it cannot run.
#pragma once

#include "utils/result.h"

namespace lorvo::platform::keyboard {

Status run_listener_process();

}  // namespace lorvo::platform::keyboard
