// The overlays on the real X server and window manager: shown without
// taking the focus, floating above on every workspace, and letting clicks
// through to the window below while click-through.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "framework/dispatcher.h"
#include "overlay/overlay_windows.h"
#include "support/live_app.h"

// After gtest: Xlib's None and Status macros clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#undef Status

namespace lorvo {
namespace {

using testing::pump_until;

Display* xdisplay() { return gdk_x11_get_default_xdisplay(); }

::Window active_window() {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, rest = 0;
  unsigned char* data = nullptr;
  ::Window out = None;
  if (XGetWindowProperty(xdisplay(), DefaultRootWindow(xdisplay()),
                         XInternAtom(xdisplay(), "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                         XA_WINDOW, &type, &format, &count, &rest, &data) == Success &&
      data && count == 1)
    out = *reinterpret_cast<::Window*>(data);
  if (data) XFree(data);
  return out;
}

std::vector<std::string> wm_state(::Window w) {
  std::vector<std::string> out;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, rest = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(xdisplay(), w, XInternAtom(xdisplay(), "_NET_WM_STATE", False), 0, 32,
                         False, XA_ATOM, &type, &format, &count, &rest, &data) == Success && data)
    for (unsigned long i = 0; i < count; ++i) {
      char* name = XGetAtomName(xdisplay(), reinterpret_cast<Atom*>(data)[i]);
      out.push_back(name);
      XFree(name);
    }
  if (data) XFree(data);
  return out;
}

unsigned long desktop_of(::Window w) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, rest = 0, out = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(xdisplay(), w, XInternAtom(xdisplay(), "_NET_WM_DESKTOP", False), 0, 1,
                         False, XA_CARDINAL, &type, &format, &count, &rest, &data) == Success &&
      data && count == 1)
    out = *reinterpret_cast<unsigned long*>(data) & 0xFFFFFFFFul;  // 32-bit items
  if (data) XFree(data);
  return out;
}

::Window xid(GtkWidget* widget) { return GDK_WINDOW_XID(gtk_widget_get_window(widget)); }

bool viewable(::Window w) {
  XWindowAttributes a{};
  return XGetWindowAttributes(xdisplay(), w, &a) && a.map_state == IsViewable;
}

void settle(int ms = 300) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  pump_until([&] { return std::chrono::steady_clock::now() > until; });
}

// The X window of a framework window, found by its title.
::Window find_by_title(const std::string& title) {
  GList* all = gtk_window_list_toplevels();
  ::Window out = None;
  for (GList* l = all; l; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    if (gtk_window_get_title(w) && title == gtk_window_get_title(w) &&
        gtk_widget_get_realized(GTK_WIDGET(w)))
      out = xid(GTK_WIDGET(w));
  }
  g_list_free(all);
  return out;
}

// A plain window of our own that counts the clicks it receives.
struct ClickTarget {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  int clicks = 0;
  ClickTarget(int x, int y, int w, int h) {
    gtk_window_set_title(GTK_WINDOW(window), "click target");
    gtk_window_set_default_size(GTK_WINDOW(window), w, h);
    gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(window, "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       ++static_cast<ClickTarget*>(self)->clicks;
                       return TRUE;
                     }),
                     this);
    gtk_window_move(GTK_WINDOW(window), x, y);
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
  }
  ~ClickTarget() { gtk_widget_destroy(window); }
};

void click_at(int x, int y) {
  XTestFakeMotionEvent(xdisplay(), -1, x, y, CurrentTime);
  XTestFakeButtonEvent(xdisplay(), 1, True, CurrentTime);
  XTestFakeButtonEvent(xdisplay(), 1, False, CurrentTime);
  XFlush(xdisplay());
}

struct OverlayWindows : ::testing::Test {
  testing::LiveApp live{commands::CommandTable{}};
  framework::MainThread main = framework::MainThread::current();
};

TEST_F(OverlayWindows, showing_the_pill_keeps_the_focused_window_active_and_floats_it_above) {
  ClickTarget focused(200, 200, 300, 200);
  ASSERT_TRUE(pump_until([&] { return active_window() == xid(focused.window); }))
      << "the window manager never focused the plain window";
  ASSERT_TRUE(overlay::ensure_pill_overlay_window(live.app(), main));
  auto pill = live.app().window("pill-overlay");
  ASSERT_TRUE(pill);
  ASSERT_TRUE(pill->show_overlay_no_focus());
  ::Window pill_xid = None;
  ASSERT_TRUE(pump_until([&] {
    pill_xid = find_by_title("pill-overlay");
    return pill_xid != None && viewable(pill_xid);
  }));
  settle();
  EXPECT_EQ(active_window(), xid(focused.window));
  auto state = wm_state(pill_xid);
  for (const char* s : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR",
                        "_NET_WM_STATE_SKIP_PAGER"})
    EXPECT_NE(std::find(state.begin(), state.end(), s), state.end()) << s;
  EXPECT_EQ(desktop_of(pill_xid), 0xFFFFFFFFul) << "not on every workspace";

  // A second creation changes nothing.
  ASSERT_TRUE(overlay::ensure_pill_overlay_window(live.app(), main));
  EXPECT_EQ(live.app().window("pill-overlay"), pill);
}

TEST_F(OverlayWindows, clicks_pass_through_the_pill_only_while_it_is_click_through) {
  ClickTarget below(40, 40, 500, 400);
  ASSERT_TRUE(pump_until([&] { return viewable(xid(below.window)); }));
  ASSERT_TRUE(overlay::ensure_pill_overlay_window(live.app(), main));
  auto pill = live.app().window("pill-overlay");
  ASSERT_TRUE(pill->set_position(100, 100));
  ASSERT_TRUE(pill->show_overlay_no_focus());
  ASSERT_TRUE(pump_until([&] {
    ::Window w = find_by_title("pill-overlay");
    return w != None && viewable(w);
  }));
  settle(500);

  ASSERT_TRUE(pill->set_click_through(true));
  settle(100);
  click_at(228, 148);
  ASSERT_TRUE(pump_until([&] { return below.clicks == 1; }, std::chrono::seconds(5)))
      << "the click did not reach the window below";

  ASSERT_TRUE(pill->set_click_through(false));
  settle(100);
  click_at(228, 148);
  settle(500);
  EXPECT_EQ(below.clicks, 1) << "the interactive pill let the click through";
  click_at(480, 400);  // beside the pill
  EXPECT_TRUE(pump_until([&] { return below.clicks == 2; }, std::chrono::seconds(5)));
}

}  // namespace
}  // namespace lorvo
