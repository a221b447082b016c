/*
 * The answer sits in a function-local static, so the environment is read on the first call alone.
 */
#include "platform/keyboard_debug.h"

#include <cstdlib>
#include <cstring>

namespace lorvo::platform::keyboard {

bool debug_keys_enabled() {
  static const bool enabled = [] {
    const char* value = std::getenv("LORVO_DEBUG_KEYS");
    return value != nullptr && std::strcmp(value, "1") == 0;
  }();
  return enabled;
}

}  // namespace lorvo::platform::keyboard
