// Key strokes through the desktop portal's RemoteDesktop keyboard, for
// Wayland desktops that offer no virtual-keyboard protocol (GNOME, KDE
// Plasma): a remote-desktop session with the keyboard alone, which the
// desktop asks the user to allow once. The desktop's restore token is kept
// in `token_file`, so a later run gets the keyboard back without asking
// again; a refusal is remembered for the rest of the run, so the user is
// never asked twice in one.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/insertion.h"

namespace lorvo::platform::portal {

// Whether the desktop offers a remote-desktop keyboard (RemoteDesktop with
// the keyboard among its device types). Blocks for at most a few seconds.
bool offers_keyboard(const std::string& bus_address = {});

// The session bus unless `bus_address` names another.
std::shared_ptr<KeySynthesizer> create_portal_keyboard(std::filesystem::path token_file,
                                                       std::string bus_address = {});

}  // namespace lorvo::platform::portal
