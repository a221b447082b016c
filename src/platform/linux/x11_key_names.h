// The X11 side of the key-name vocabulary: physical keys are named from the
// server's XKB key names ("AC01", "LFSH", ...), which stay the same whatever
// the layout or the keycode set, so KeyA is the key where A sits on a US
// keyboard, as the vocabulary means it. Keys without a vocabulary name are
// "Unknown(N)" with the X keycode N. The Fn key never reaches X.
#pragma once

#include <string_view>

namespace lorvo::platform::linux_x11 {

// The vocabulary name of an XKB key name (up to 4 characters), or empty.
std::string_view vocabulary_name_for_xkb_key(std::string_view xkb_name);

}  // namespace lorvo::platform::linux_x11
