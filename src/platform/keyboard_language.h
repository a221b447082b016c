// The language of the keyboard layout in use (the active XKB group), as an
// ISO 639 code ("en", "de"; three letters where no two-letter code exists).
// Errors: "Failed to get keyboard input source" (no keyboard description),
// "Failed to get input source languages" (the layout is unknown to the
// keyboard configuration), "No languages found for input source".
#pragma once

#include <string>

#include "utils/result.h"

namespace lorvo::platform {

Result<std::string> get_keyboard_language();

}  // namespace lorvo::platform
