// The one connection this program's own desktop queries use to the X server
// (window properties, pointer, keyboard state, XTest), separate from GTK's.
// All use goes through with_display(), which serialises it: Xlib is not
// thread-safe without XInitThreads, which cannot be promised once GTK has
// started. X errors on this connection (a window that vanished between two
// requests) are caught per call instead of ending the process.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "utils/result.h"

// Xlib's own names, without its header (whose macros, Status among them,
// clash with this program's names).
typedef struct _XDisplay Display;

namespace lorvo::platform::x11 {

using XWindow = unsigned long;
using XAtom = unsigned long;

// Runs `work` with the shared display under its lock; fails with
// "cannot open the X display" when there is none.
Status with_display(const std::function<void(Display*)>& work);

// Collects the X errors raised by the requests made while it lives.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  // Flushes the requests and tells whether any of them failed.
  bool failed();

 private:
  Display* display_;
};

XAtom atom(Display* display, const char* name);

// A property of 32-bit items (CARDINAL, WINDOW, ATOM), at most `max_items`.
std::vector<unsigned long> long_property(Display* display, XWindow window, const char* name,
                                         XAtom type, long max_items = 1024);
// A text property (UTF8_STRING or STRING).
std::optional<std::string> text_property(Display* display, XWindow window, const char* name);

// _NET_ACTIVE_WINDOW of the root window, when set and not None.
std::optional<XWindow> active_window(Display* display);
// _NET_WM_PID of a window.
std::optional<uint32_t> window_pid(Display* display, XWindow window);

// The process id of the active window's application, if the window manager
// and the application tell.
std::optional<uint32_t> active_window_pid();

}  // namespace lorvo::platform::x11
