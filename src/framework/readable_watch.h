// A descriptor read on the GTK main loop. A stream whose bytes should reach
// the pages at once (the keyboard listener's events) is read on the thread
// that answers the pages, in the wake its data brings, instead of on a
// thread of its own that would then have to wake the main loop a second
// time. The watch runs at G_PRIORITY_HIGH, ahead of drawing, page loads and
// command replies.
#pragma once

#include <functional>
#include <memory>

#include "framework/app_handle.h"

namespace lorvo::framework {

// Calls `on_readable` on the main thread whenever `fd` has data, has ended
// or failed, until it answers false or the watch is dropped. Dropping it
// works from any thread except from inside `on_readable`, and waits for a
// call in progress: once it returns, `on_readable` never runs again. The
// descriptor stays the caller's.
std::unique_ptr<ReadableWatch> watch_readable_on_main(int fd, std::function<bool()> on_readable);

}  // namespace lorvo::framework
