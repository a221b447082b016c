// The Wayland implementations of the insertion interfaces, picked where the
// session is Wayland (platform/session.h): the clipboard through the
// data-control protocol and key strokes through the virtual-keyboard
// protocol, both on this program's own connection to the compositor.
#pragma once

#include <functional>
#include <memory>

#include "platform/clipboard.h"
#include "platform/insertion.h"
#include "platform/linux/wayland_client.h"

namespace lorvo::platform::wayland {

// Where the implementations find their connection: the program's shared
// one unless a test hands its own.
using ConnectionSource = std::function<Result<std::shared_ptr<Client>>()>;

// Fails at each call, with what the compositor lacks, when it offers no
// data-control manager.
std::shared_ptr<Clipboard> create_data_control_clipboard(
    ConnectionSource connection = shared_client);

// Fails at each call, with what the compositor lacks, when it offers no
// virtual-keyboard manager.
std::shared_ptr<KeySynthesizer> create_virtual_keyboard(
    ConnectionSource connection = shared_client);

// The paste keystroke of a Wayland session: the virtual keyboard where the
// compositor offers one (wlroots compositors), else the desktop portal's
// RemoteDesktop keyboard (GNOME, KDE Plasma), chosen at the first key
// stroke. Where neither exists every stroke fails saying so, and the
// paste leaves the text on the clipboard. `portal_keyboard` makes the
// portal's keyboard; by default it is the session bus's, with its restore
// token in the configuration folder.
std::shared_ptr<KeySynthesizer> create_paste_keys(
    ConnectionSource connection = shared_client,
    std::function<std::shared_ptr<KeySynthesizer>()> portal_keyboard = nullptr);

}  // namespace lorvo::platform::wayland
