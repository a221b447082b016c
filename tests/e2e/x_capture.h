// What the X server shows, read back for the end-to-end tests that check the
// screen rather than the page: the application's windows found by title and
// owner, where they stand on the root window, and the pixels of an area of
// the screen (whatever window shows there) or of one window's own contents.
// Xlib stays out of this header: its macros clash with the tests' names.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace lorvo::e2e::x {

using XWindow = unsigned long;  // an X window id, 0 for none

// An area in root window coordinates.
struct Area {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Pixels as RGBA bytes, rows top first, not premultiplied.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

bool viewable(Display* display, XWindow w);

// The process that owns `w` by its _NET_WM_PID; none when it does not say.
std::optional<unsigned long> window_pid(Display* display, XWindow w);

// The first window below `root` (depth first) titled `title` that `ours`
// accepts, told the window and the process that owns it; 0 when there is
// none.
XWindow find_titled(Display* display, XWindow root, const std::string& title,
                    const std::function<bool(XWindow w, unsigned long pid)>& ours);

// The window's area on the root window, mapped or not; empty when it is gone.
Area on_root(Display* display, XWindow w);

// What the screen shows in `area`, opaque.
std::optional<Pixels> screen(Display* display, const Area& area);

// The window's own contents with their alpha where it has an alpha channel;
// none unless it is viewable.
std::optional<Pixels> window_contents(Display* display, XWindow w);

}  // namespace lorvo::e2e::x
