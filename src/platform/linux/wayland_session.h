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

}  // namespace lorvo::platform::wayland
