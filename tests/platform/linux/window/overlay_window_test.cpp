// The overlays on the real X server and window manager (no compositing
// manager): shown without taking the focus, floating above on every
// workspace, concealed until a frame of their card is there, cut to the
// pixels their page painted, and letting clicks through to the window below
// while click-through.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "framework/dispatcher.h"
#include "overlay/overlay_windows.h"
#include "support/live_app.h"

// After gtest: Xlib's None and Status macros clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#undef Status

namespace lorvo {
namespace {

using testing::pump_until;

Display* xdisplay() {
  return gdk_x11_get_default_xdisplay();
}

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
                         False, XA_ATOM, &type, &format, &count, &rest, &data) == Success &&
      data)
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

::Window xid(GtkWidget* widget) {
  return GDK_WINDOW_XID(gtk_widget_get_window(widget));
}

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
  for (const char* s :
       {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
    EXPECT_NE(std::find(state.begin(), state.end(), s), state.end()) << s;
  EXPECT_EQ(desktop_of(pill_xid), 0xFFFFFFFFul) << "not on every workspace";

  // A second creation changes nothing.
  ASSERT_TRUE(overlay::ensure_pill_overlay_window(live.app(), main));
  EXPECT_EQ(live.app().window("pill-overlay"), pill);
}

// Replaces the pill's page with one block at (100, 20), `width` x 40, and
// the marker of frame `number` in the corner, as an overlay page paints them.
std::string paint_block_script(uint32_t number, int width = 120) {
  auto digit = [&](int shift) { return std::to_string(((number >> shift) & 0xF) * 16 + 8); };
  return "document.body.innerHTML = '<div style=\"position:fixed;left:100px;top:20px;width:" +
         std::to_string(width) +
         "px;height:40px;background:#fff\"></div><div style=\"position:fixed;left:0;top:0;"
         "width:3px;height:3px;background:rgb(" +
         digit(8) + "," + digit(4) + "," + digit(0) +
         ")\"></div>'; document.body.style.background = 'transparent'; return 1;";
}

struct ShapeRect {
  int x, y, width, height;
  bool operator==(const ShapeRect&) const = default;
  friend void PrintTo(const ShapeRect& r, std::ostream* os) {
    *os << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
  }
};

std::vector<ShapeRect> bounding_shape(::Window w) {
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(xdisplay(), w, ShapeBounding, &count, &ordering);
  std::vector<ShapeRect> out;
  for (int i = 0; i < count; ++i)
    out.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
  if (rects) XFree(rects);
  return out;
}

// The smallest rectangle holding them all.
ShapeRect extents(const std::vector<ShapeRect>& rects) {
  if (rects.empty()) return {0, 0, 0, 0};
  int left = rects[0].x, top = rects[0].y, right = left, bottom = top;
  for (const auto& r : rects) {
    left = std::min(left, r.x), top = std::min(top, r.y);
    right = std::max(right, r.x + r.width), bottom = std::max(bottom, r.y + r.height);
  }
  return {left, top, right - left, bottom - top};
}

struct ShownPill : OverlayWindows {
  void SetUp() override {
    ASSERT_TRUE(overlay::ensure_pill_overlay_window(live.app(), main));
    pill = live.app().window("pill-overlay");
    ASSERT_TRUE(pill->set_position(100, 100));
    ASSERT_TRUE(pill->conceal_overlay(7));
    ASSERT_TRUE(pill->show_overlay_no_focus());
    ASSERT_TRUE(pump_until([&] {
      pill_xid = find_by_title("pill-overlay");
      return pill_xid != None && viewable(pill_xid);
    }));
    ASSERT_TRUE(pump_until([&] {
      return live.run("pill-overlay",
                      "return !!window.__LORVO__ && document.readyState === 'complete' && "
                      "!!document.body;") == "true";
    }));
  }

  // Asks for the reveal at each turn of the loop until it is no longer
  // waiting for the card's frame.
  platform::Window::Reveal reveal(uint32_t card) {
    platform::Window::Reveal state = platform::Window::Reveal::kWaiting;
    pump_until([&] {
      auto r = pill->reveal_overlay(card);
      state = r ? *r : platform::Window::Reveal::kReplaced;
      return state != platform::Window::Reveal::kWaiting;
    });
    return state;
  }

  std::shared_ptr<platform::Window> pill;
  ::Window pill_xid = None;
};

TEST_F(ShownPill,
       stays_concealed_until_a_frame_of_its_card_is_there_then_shows_only_the_painted_pixels) {
  using Reveal = platform::Window::Reveal;
  EXPECT_TRUE(bounding_shape(pill_xid).empty()) << "a concealed overlay shows pixels";
  ASSERT_EQ(live.run("pill-overlay", paint_block_script(6)), "1");
  settle();
  // The frame is marked for the card before: not this card's.
  auto early = pill->reveal_overlay(7);
  ASSERT_TRUE(early);
  EXPECT_EQ(*early, Reveal::kWaiting);
  EXPECT_TRUE(bounding_shape(pill_xid).empty());

  ASSERT_EQ(live.run("pill-overlay", paint_block_script(7)), "1");
  ASSERT_EQ(reveal(7), Reveal::kShown);
  auto shape = bounding_shape(pill_xid);
  EXPECT_EQ(extents(shape), (ShapeRect{100, 20, 120, 40})) << shape.size() << " rectangles";

  // A new outline of the same card: the old one stays until its frame comes.
  auto ahead = pill->reveal_overlay(8);
  ASSERT_TRUE(ahead);
  EXPECT_EQ(*ahead, Reveal::kWaiting);
  EXPECT_EQ(extents(bounding_shape(pill_xid)), (ShapeRect{100, 20, 120, 40}));
  ASSERT_EQ(live.run("pill-overlay", paint_block_script(8, 150)), "1");
  ASSERT_EQ(reveal(8), Reveal::kShown);
  EXPECT_EQ(extents(bounding_shape(pill_xid)), (ShapeRect{100, 20, 150, 40}));

  // A smaller outline: what the larger one painted is gone from the frame
  // (a view that kept the pixels of its earlier frames would keep them in
  // the shape and show them).
  ASSERT_EQ(live.run("pill-overlay", paint_block_script(9, 90)), "1");
  ASSERT_EQ(reveal(9), Reveal::kShown);
  EXPECT_EQ(extents(bounding_shape(pill_xid)), (ShapeRect{100, 20, 90, 40}));

  // Another card: its pixels go at once, and the old card's reveal is refused.
  ASSERT_TRUE(pill->conceal_overlay(10));
  EXPECT_TRUE(bounding_shape(pill_xid).empty());
  auto stale = pill->reveal_overlay(9);
  ASSERT_TRUE(stale);
  EXPECT_EQ(*stale, Reveal::kReplaced);

  // Hidden, it comes back concealed; a hidden overlay reveals nothing.
  ASSERT_TRUE(pill->hide());
  auto hidden = pill->reveal_overlay(10);
  ASSERT_TRUE(hidden);
  EXPECT_EQ(*hidden, Reveal::kReplaced);
  ASSERT_TRUE(pill->show_overlay_no_focus());
  ASSERT_TRUE(pump_until([&] { return viewable(pill_xid); }));
  EXPECT_TRUE(bounding_shape(pill_xid).empty()) << "a shown overlay flashed its last card";
}

// A compositing manager of the test's own, stopped with the test.
struct Compositor {
  pid_t pid = -1;
  Compositor() {
    if (access("/usr/bin/xcompmgr", X_OK) != 0) return;
    pid = fork();
    if (pid == 0) {
      execl("/usr/bin/xcompmgr", "xcompmgr", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Compositor() { stop(); }
  void stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

bool composited() {
  return gdk_screen_is_composited(gdk_screen_get_default());
}

TEST_F(ShownPill, under_a_compositing_manager_a_revealed_card_keeps_its_window_but_the_marker) {
  Compositor compositor;
  if (compositor.pid <= 0) GTEST_SKIP() << "xcompmgr is not installed";
  ASSERT_TRUE(pump_until([] { return composited(); }, std::chrono::seconds(10)))
      << "the compositing manager never took the screen";
  ASSERT_EQ(live.run("pill-overlay", paint_block_script(7)), "1");
  ASSERT_EQ(reveal(7), platform::Window::Reveal::kShown);
  // The compositor blends the transparent rest away; the marker stays off.
  EXPECT_EQ(bounding_shape(pill_xid), (std::vector<ShapeRect>{{3, 0, 253, 3}, {0, 3, 256, 93}}));

  // The compositor goes: the card is cut to its painted pixels at once.
  compositor.stop();
  ASSERT_TRUE(pump_until([] { return !composited(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(pump_until(
      [&] {
        return extents(bounding_shape(pill_xid)) == ShapeRect{100, 20, 120, 40};
      },
      std::chrono::seconds(5)))
      << "the card kept its whole window without a compositor";
}

TEST_F(ShownPill, takes_clicks_on_its_painted_pixels_only_while_not_click_through) {
  ClickTarget below(40, 40, 500, 400);
  ASSERT_TRUE(pump_until([&] { return viewable(xid(below.window)); }));
  ASSERT_TRUE(pill->show_overlay_no_focus());  // above the new window again
  ASSERT_EQ(live.run("pill-overlay", paint_block_script(7)), "1");
  ASSERT_EQ(reveal(7), platform::Window::Reveal::kShown);
  settle(500);
  ::Window root_child = None;
  int block_x = 0, block_y = 0;
  XTranslateCoordinates(xdisplay(), pill_xid, DefaultRootWindow(xdisplay()), 160, 40, &block_x,
                        &block_y, &root_child);

  ASSERT_TRUE(pill->set_click_through(true));
  settle(100);
  click_at(block_x, block_y);
  ASSERT_TRUE(pump_until([&] { return below.clicks == 1; }, std::chrono::seconds(5)))
      << "the click did not reach the window below";

  ASSERT_TRUE(pill->set_click_through(false));
  settle(100);
  click_at(block_x, block_y);
  settle(500);
  EXPECT_EQ(below.clicks, 1) << "the interactive pill let a click on its block through";
  click_at(block_x, block_y + 40);  // inside the window, beside the block
  EXPECT_TRUE(pump_until([&] { return below.clicks == 2; }, std::chrono::seconds(5)))
      << "the pill took a click on a pixel it does not show";
}

}  // namespace
}  // namespace lorvo
