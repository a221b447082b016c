// This build carries no keyboard listener: the child mode reports that and
// main ends the process with status 1.
#include "platform/keyboard_listener_entry.h"

namespace lorvo::platform::linux::keyboard {

Status run_listener_process() {
  return fail("keyboard listener is not available in this build");
}

}  // namespace lorvo::platform::linux::keyboard
