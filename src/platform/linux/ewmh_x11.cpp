// The shared X connection and the window-property readers of the EWMH
// queries.
#include "platform/linux/ewmh_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status

#include <mutex>

namespace lorvo::platform::x11 {
namespace {

// Built on first use, so it is ready even for a call made during static initialisation. It also
// guards the globals below.
std::mutex& display_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Opened on first use and then kept. It stays null after a failed open, so the next call tries
// again.
Display* g_display = nullptr;
// One flag serves every ErrorTrap, so traps are meant to follow one another, not overlap.
bool g_error_seen = false;
int (*g_previous_handler)(Display*, XErrorEvent*) = nullptr;

// Errors on our connection are recorded for the ErrorTrap; others go to the
// handler that was there before (GDK's, or Xlib's default).
int on_x_error(Display* display, XErrorEvent* event) {
  if (display == g_display) {
    g_error_seen = true;
    return 0;
  }
  return g_previous_handler ? g_previous_handler(display, event) : 0;
}

Display* shared_display() {
  if (g_display) return g_display;
  g_display = XOpenDisplay(nullptr);
  // The handler is process-wide and installed just once: a second call would save on_x_error as
  // its own predecessor, and errors of other connections would recurse.
  if (g_display) g_previous_handler = XSetErrorHandler(on_x_error);
  return g_display;
}

}  // namespace

// The lock is held while `work` runs and is not recursive, so `work` must not call with_display or
// active_window_pid.
lorvo::Status with_display(const std::function<void(Display*)>& work) {
  std::lock_guard lock(display_mutex());
  Display* display = shared_display();
  if (!display) return fail("cannot open the X display");
  work(display);
  return {};
}

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
  // Errors arrive asynchronously; the round trip brings in those of earlier requests before the
  // flag is cleared, so they are not blamed on this trap.
  XSync(display_, False);
  g_error_seen = false;
}

ErrorTrap::~ErrorTrap() {
  // Absorbs errors of requests sent since the last failed() call, before the flag is reset.
  XSync(display_, False);
  g_error_seen = false;
}

bool ErrorTrap::failed() {
  XSync(display_, False);
  return g_error_seen;
}

Atom atom(Display* display, const char* name) {
  // False means the atom is created when the server does not know the name yet.
  return XInternAtom(display, name, False);
}

std::vector<unsigned long> long_property(Display* display, Window window, const char* name,
                                         Atom type, long max_items) {
  ErrorTrap trap(display);
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  // Offset and length count 32-bit units. A missing property gives type None and one of another
  // type gives its real type, so both fail the check below and yield an empty vector.
  int status = XGetWindowProperty(display, window, atom(display, name), 0, max_items, False, type,
                                  &actual_type, &format, &count, &remaining, &data);
  std::vector<unsigned long> out;
  if (status == Success && !trap.failed() && data && format == 32 && actual_type == type) {
    // Xlib hands 32-bit items back as longs.
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    out.assign(items, items + count);
  }
  if (data) XFree(data);
  return out;
}

std::optional<std::string> text_property(Display* display, Window window, const char* name) {
  ErrorTrap trap(display);
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  // The limit of 4096 units is 16,384 bytes. Any type is requested so that one call covers both
  // text types; the bytes are returned without conversion.
  int status =
      XGetWindowProperty(display, window, atom(display, name), 0, 4096, False, AnyPropertyType,
                         &actual_type, &format, &count, &remaining, &data);
  std::optional<std::string> out;
  bool text_type = actual_type == atom(display, "UTF8_STRING") || actual_type == XA_STRING;
  if (status == Success && !trap.failed() && data && format == 8 && text_type)
    out = std::string(reinterpret_cast<const char*>(data), count);
  if (data) XFree(data);
  return out;
}

std::optional<Window> active_window(Display* display) {
  auto value =
      long_property(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW, 1);
  if (value.empty() || value[0] == None) return std::nullopt;
  return static_cast<Window>(value[0]);
}

std::optional<uint32_t> window_pid(Display* display, Window window) {
  auto value = long_property(display, window, "_NET_WM_PID", XA_CARDINAL, 1);
  if (value.empty() || value[0] == 0) return std::nullopt;
  return static_cast<uint32_t>(value[0]);
}

std::optional<uint32_t> active_window_pid() {
  std::optional<uint32_t> pid;
  auto status = with_display([&](Display* display) {
    // Both queries run under one lock; `pid` stays empty if either finds nothing.
    if (auto window = active_window(display)) pid = window_pid(display, *window);
  });
  if (!status) return std::nullopt;
  return pid;
}

}  // namespace lorvo::platform::x11
