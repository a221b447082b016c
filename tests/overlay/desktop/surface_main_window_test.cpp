// Bringing "main" forward under openbox: from the taskbar (iconified), from
// the tray (hidden) and from behind another window, it ends mapped, without
// the hidden state and active.
#include <gtest/gtest.h>

#include "commands/registry.h"
#include "framework/dispatcher.h"
#include "support/live_app.h"

// After gtest: Xlib's macros clash with its names.
#include "overlay/desktop/x_desk.h"

namespace lorvo {
namespace {

using testing::pump_until;
namespace x = testing::x;

// Holds the window commands alone, which is all that surface() calls by name.
commands::CommandTable window_commands() {
  commands::CommandTable table;
  commands::register_window_commands(table);
  return table;
}

// Another application's window that holds the focus meanwhile.
struct OtherWindow {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  OtherWindow() {
    gtk_window_set_title(GTK_WINDOW(window), "other window");
    gtk_window_set_default_size(GTK_WINDOW(window), 600, 400);
    gtk_widget_show_all(window);
    // Asks for the focus, but the window manager grants it later; the tests wait until this window
    // is active before they go on.
    gtk_window_present(GTK_WINDOW(window));
  }
  // Runs at the end of the test's scope, also when an ASSERT returns early, so the window cannot
  // keep the focus into the next test.
  ~OtherWindow() { gtk_widget_destroy(window); }
};

struct SurfaceMainWindow : ::testing::Test {
  void SetUp() override {
    live.open("main");
    main = x::find_by_title("framework test main");
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(pump_until([&] { return x::viewable(x::xid(main)); }));
  }

  bool surfaced() {
    // All three must hold at the same poll. The window manager acts after the command has replied,
    // hence the wait of up to 5 s.
    return pump_until(
        [&] {
          ::Window w = x::xid(main);
          return x::viewable(w) && !x::has_state(w, "_NET_WM_STATE_HIDDEN") &&
                 x::active_window() == w;
        },
        std::chrono::seconds(5));
  }

  std::string surface() { return live.invoke("main", "surface_main_window"); }

  testing::LiveApp live{window_commands()};
  GtkWidget* main = nullptr;
};

TEST_F(SurfaceMainWindow, restores_an_iconified_main_window_and_activates_it) {
  OtherWindow other;
  gtk_window_iconify(GTK_WINDOW(main));
  ASSERT_TRUE(pump_until([&] {
    ::Window w = x::xid(main);
    // Without this wait the command could run on a window that is still up, and the test would
    // pass without restoring anything.
    return !x::viewable(w) && x::has_state(w, "_NET_WM_STATE_HIDDEN");
  })) << "the window manager did not iconify the window";
  ASSERT_TRUE(pump_until([&] { return x::active_window() == x::xid(other.window); }));

  // The reply only shows that the command ran without an error; surfaced() checks what became of
  // the window.
  EXPECT_EQ(surface(), R"({"ok":null})");
  EXPECT_TRUE(surfaced()) << "viewable " << x::viewable(x::xid(main)) << ", hidden "
                          << x::has_state(x::xid(main), "_NET_WM_STATE_HIDDEN");
}

TEST_F(SurfaceMainWindow, shows_a_hidden_main_window_and_raises_one_behind_another) {
  // Hiding unmaps the window but keeps it realized, so its X id stays valid for the checks below.
  gtk_widget_hide(main);
  ASSERT_TRUE(pump_until([&] { return !x::viewable(x::xid(main)); }));
  EXPECT_EQ(surface(), R"({"ok":null})");
  EXPECT_TRUE(surfaced());

  // Main is mapped this time and has only lost the focus, so the command must activate it rather
  // than show it.
  OtherWindow other;
  ASSERT_TRUE(pump_until([&] { return x::active_window() == x::xid(other.window); }));
  EXPECT_EQ(surface(), R"({"ok":null})");
  EXPECT_TRUE(surfaced());
}

}  // namespace
}  // namespace lorvo
