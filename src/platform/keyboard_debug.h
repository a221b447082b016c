// The key-debugging switch: LORVO_DEBUG_KEYS exactly "1" makes the listener
// child report stale-key sweeps and hotkey grabs on its error stream and the
// supervisor log every key event at debug level. Read once per process.
#pragma once

namespace lorvo::platform::keyboard {

bool debug_keys_enabled();

}  // namespace lorvo::platform::keyboard
