// The keyboard-listener child mode: the same executable started with
// LORVO_KEYBOARD_LISTENER=1 watches global key events and reports them to
// the parent over the loopback port in LORVO_KEYBOARD_PORT. main calls this
// and never builds the application in that mode.
#pragma once

#include "utils/result.h"

namespace lorvo::platform::linux::keyboard {

// Runs until the listener ends; an error text when it cannot run or fails.
Status run_listener_process();

}  // namespace lorvo::platform::linux::keyboard
