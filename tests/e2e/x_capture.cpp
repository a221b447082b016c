/*
 * Reads windows and pixels back from the X server. find_titled walks the window tree and lets its
 * caller's predicate choose by window and process id; the id it returns can then go to on_root,
 * whose area suits screen, or to window_contents. Both capture functions pass their image through
 * unpack, which settles byte order and alpha. No state is kept between calls, so a result
 * describes only the moment it was read.
 */
#include "x_capture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace lorvo::e2e::x {

bool viewable(Display* display, XWindow w) {
  XWindowAttributes a{};
  // IsViewable also requires every ancestor to be mapped, so a mapped window inside an unmapped
  // parent gives false.
  return w && XGetWindowAttributes(display, w, &a) && a.map_state == IsViewable;
}

std::optional<unsigned long> window_pid(Display* display, XWindow w) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, rest = 0;
  unsigned char* data = nullptr;
  std::optional<unsigned long> pid;
  // Xlib hands back 32-bit items as an array of longs, hence the cast and the mask. A missing
  // property still returns Success, but with a count of 0.
  if (XGetWindowProperty(display, w, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False,
                         XA_CARDINAL, &type, &format, &count, &rest, &data) == Success &&
      data && count == 1)
    pid = *reinterpret_cast<unsigned long*>(data) & 0xFFFFFFFFul;  // 32-bit items
  if (data) XFree(data);
  return pid;
}

XWindow find_titled(Display* display, XWindow root, const std::string& title,
                    const std::function<bool(XWindow w, unsigned long pid)>& ours) {
  char* name = nullptr;
  if (XFetchName(display, root, &name) && name) {
    const bool titled = title == name;
    XFree(name);
    if (titled) {
      const auto pid = window_pid(display, root);
      if (pid && ours(root, *pid)) return root;
    }
  }
  ::Window top = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, root, &top, &parent, &children, &count)) return 0;
  XWindow found = 0;
  // XQueryTree lists children bottom to top, so of two matching siblings the lower in the stack
  // wins.
  for (unsigned i = 0; i < count && !found; ++i)
    found = find_titled(display, children[i], title, ours);
  if (children) XFree(children);
  return found;
}

Area on_root(Display* display, XWindow w) {
  XWindowAttributes a{};
  if (!w || !XGetWindowAttributes(display, w, &a)) return {};
  int x = 0, y = 0;
  ::Window child = 0;
  // The attributes' own x and y are relative to the parent, which may be a window manager's frame;
  // translating the window's origin gives root coordinates.
  XTranslateCoordinates(display, w, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  return {x, y, a.width, a.height};
}

namespace {

// The image's pixels; `has_alpha`: its top byte is a premultiplying alpha.
Pixels unpack(XImage* image, int width, int height, bool has_alpha) {
  Pixels out{width, height, {}};
  out.rgba.reserve(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      const unsigned alpha = has_alpha ? (p >> 24) & 0xFF : 0xFF;
      const auto channel = [&](int shift) -> uint8_t {
        if (alpha == 0) return 0;
        // With alpha 128, a stored 64 becomes 64 * 255 / 128 = 127; a stored 200 would give 398
        // and is capped at 255.
        return static_cast<uint8_t>(std::min(255ul, ((p >> shift) & 0xFF) * 255 / alpha));
      };
      out.rgba.insert(out.rgba.end(),
                      {channel(16), channel(8), channel(0), static_cast<uint8_t>(alpha)});
    }
  return out;
}

}  // namespace

std::optional<Pixels> screen(Display* display, const Area& area) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), area.x, area.y,
                            static_cast<unsigned>(area.width), static_cast<unsigned>(area.height),
                            AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  Pixels out = unpack(image, area.width, area.height, false);
  XDestroyImage(image);
  return out;
}

std::optional<Pixels> window_contents(Display* display, XWindow w) {
  XWindowAttributes a{};
  // XGetImage fails with a BadMatch error on a window that is not viewable, so this check must
  // come first.
  if (!w || !XGetWindowAttributes(display, w, &a) || a.map_state != IsViewable) return std::nullopt;
  XImage* image = XGetImage(display, w, 0, 0, static_cast<unsigned>(a.width),
                            static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  Pixels out = unpack(image, a.width, a.height, a.depth == 32);
  XDestroyImage(image);
  return out;
}

}  // namespace lorvo::e2e::x
