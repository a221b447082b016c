// Finding the element that has the keyboard focus: the accessibility bus
// has no "focused element" of its own, so it is looked up in the active
// window of the frontmost application (matched by the process id the window
// manager gives for the active window), descending into documents that other
// processes embed (a web view's content lives in its web process).
#pragma once

#include <optional>

#include "platform/linux/atspi_client.h"

namespace lorvo::platform::atspi {

// The focus found last is asked first: when it still belongs to the
// frontmost application and still says it is focused (one call to it), it
// is the answer; otherwise the whole search runs and its answer is
// remembered.
std::optional<ObjectRef> find_focused(Client& client, const Deadline& deadline);
// The focus found last and the process of the application it was found in;
// it counts while that application is the frontmost one and the object
// still says it is focused.
struct LastFocus {
  ObjectRef object;
  uint32_t application_pid = 0;
};
std::optional<LastFocus> last_focus();
// The process of the frontmost window, from the window manager.
std::optional<uint32_t> frontmost_pid();
// The whole search, without asking the focus found last first.
std::optional<ObjectRef> search_focused(Client& client, const Deadline& deadline);

}  // namespace lorvo::platform::atspi
