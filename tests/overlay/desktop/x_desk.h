// What the overlay desktop tests read of the X server: the window manager's
// active window and state hints, a window's place on the root window, and
// synthetic pointer moves.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#undef Status
#undef None

namespace lorvo::testing::x {

// GDK's own connection, so the window ids GTK hands out and the requests made here go through the
// same one.
inline Display* display() {
  return gdk_x11_get_default_xdisplay();
}

// The caller frees a non-null result with XFree. At most 64 items of 32 bits are read, and a
// property that is absent or of another type leaves count at 0.
inline unsigned char* property(::Window w, const char* name, Atom type, unsigned long& count) {
  Atom actual = 0;
  int format = 0;
  unsigned long rest = 0;
  unsigned char* data = nullptr;
  count = 0;
  if (XGetWindowProperty(display(), w, XInternAtom(display(), name, False), 0, 64, False, type,
                         &actual, &format, &count, &rest, &data) != Success) {
    count = 0;
    return nullptr;
  }
  return data;
}

inline ::Window active_window() {
  unsigned long count = 0;
  unsigned char* data =
      property(DefaultRootWindow(display()), "_NET_ACTIVE_WINDOW", XA_WINDOW, count);
  ::Window out = 0;
  // Xlib returns 32-bit items as an array of longs, the size of a Window, so the cast reads a
  // whole item. Without exactly one item the answer is 0.
  if (data && count == 1) out = *reinterpret_cast<::Window*>(data);
  if (data) XFree(data);
  return out;
}

inline std::vector<std::string> wm_state(::Window w) {
  std::vector<std::string> out;
  unsigned long count = 0;
  unsigned char* data = property(w, "_NET_WM_STATE", XA_ATOM, count);
  for (unsigned long i = 0; data && i < count; ++i) {
    char* name = XGetAtomName(display(), reinterpret_cast<Atom*>(data)[i]);
    // The string takes a copy, so Xlib's name can be freed right after.
    out.push_back(name);
    XFree(name);
  }
  if (data) XFree(data);
  return out;
}

inline bool has_state(::Window w, const std::string& state) {
  for (const auto& s : wm_state(w))
    if (s == state) return true;
  return false;
}

inline bool viewable(::Window w) {
  XWindowAttributes a{};
  // IsViewable needs every ancestor mapped too, so a window inside an unmapped frame does not
  // count. A failed query reads as not viewable.
  return XGetWindowAttributes(display(), w, &a) && a.map_state == IsViewable;
}

inline ::Window xid(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  // A widget that is not realized has no GDK window and yields 0.
  return window ? GDK_WINDOW_XID(window) : 0;
}

// The realized top-level GTK window with that title.
inline GtkWidget* find_by_title(const std::string& title) {
  GList* all = gtk_window_list_toplevels();
  GtkWidget* out = nullptr;
  for (GList* l = all; l; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    if (gtk_window_get_title(w) && title == gtk_window_get_title(w) &&
        gtk_widget_get_realized(GTK_WIDGET(w)))
      out = GTK_WIDGET(w);
  }
  // Only the list is the caller's; the windows in it stay with GTK. With equal titles the last
  // match wins.
  g_list_free(all);
  return out;
}

struct Place {
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
};

// The window's client area on the root window.
inline Place place_of(::Window w) {
  Place out;
  ::Window root = 0, child = 0;
  int x = 0, y = 0;
  unsigned border = 0, depth = 0;
  XGetGeometry(display(), w, &root, &x, &y, &out.width, &out.height, &border, &depth);
  // XGetGeometry gives x and y relative to the parent, which may be the window manager's frame, so
  // the window's origin is translated to the root instead.
  XTranslateCoordinates(display(), w, root, 0, 0, &out.x, &out.y, &child);
  return out;
}

inline void move_pointer(int x, int y) {
  // The -1 stands for the screen the pointer is on. The request would sit in Xlib's buffer without
  // the flush.
  XTestFakeMotionEvent(display(), -1, x, y, CurrentTime);
  XFlush(display());
}

}  // namespace lorvo::testing::x
