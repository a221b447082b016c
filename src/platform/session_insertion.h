// The clipboard and key strokes of the paste path for the session this
// program runs in (platform/session.h): the GTK clipboard and XTest on X11;
// on Wayland the compositor's data-control and virtual-keyboard protocols,
// which reach the focused window without a focused window of ours.
#pragma once

#include <memory>

#include "platform/clipboard.h"
#include "platform/insertion.h"

namespace lorvo::platform {

std::shared_ptr<Clipboard> create_session_clipboard(
    std::shared_ptr<MainThreadExecutor> main_thread);
std::shared_ptr<KeySynthesizer> create_session_key_synthesizer();

}  // namespace lorvo::platform
