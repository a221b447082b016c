// Finding the element that has the keyboard focus: the accessibility bus
// has no "focused element" of its own, so it is looked up in the active
// window of the frontmost application (matched by the process id the window
// manager gives for the active window), descending into documents that other
// processes embed (a web view's content lives in its web process).
#pragma once

#include <optional>

#include "platform/linux/atspi_client.h"

namespace lorvo::platform::atspi {

std::optional<ObjectRef> find_focused(Client& client, const Deadline& deadline);

}  // namespace lorvo::platform::atspi
