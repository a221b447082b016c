// The cursor follower on the real X server with the screen split into two
// XRandR monitors that have no output of their own (GDK sees one monitor):
// moving the pointer onto the other half moves the pill and the toast there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "framework/dispatcher.h"
#include "overlay/cursor_follower.h"
#include "overlay/overlay_windows.h"
#include "state/overlay_state.h"
#include "support/live_app.h"

// After gtest: Xlib's macros clash with its names.
#include "overlay/desktop/x_desk.h"

namespace lorvo {
namespace {

using testing::pump_until;
namespace x = testing::x;

int run(const std::string& command) {
  return std::system(command.c_str());
}

struct SplitScreen : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(run("xrandr --setmonitor '*left' 960/254x1080/286+0+0 none"), 0);
    ASSERT_EQ(run("xrandr --setmonitor right 960/254x1080/286+960+0 none"), 0);
  }
  void TearDown() override {
    follower.reset();
    run("xrandr --delmonitor left");
    run("xrandr --delmonitor right");
  }

  // The overlays as the setup step leaves them: created, shown, followed.
  void start_overlays() {
    live.app().state().manage(std::make_shared<state::overlay::OverlayState>());
    ASSERT_TRUE(overlay::ensure_pill_overlay_window(live.app(), main));
    ASSERT_TRUE(overlay::ensure_toast_overlay_window(live.app(), main));
    ASSERT_TRUE(live.app().window(overlay::kPillLabel)->show_overlay_no_focus());
    ASSERT_TRUE(pump_until([&] {
      pill = x::find_by_title(overlay::kPillLabel);
      toast = x::find_by_title(overlay::kToastLabel);
      return pill && toast && x::viewable(x::xid(pill)) && x::viewable(x::xid(toast));
    }));
    follower = overlay::start_cursor_follower(live.app());
  }

  // Waits until the window's client area sits at (x, y) on the root window.
  bool lands_at(GtkWidget* window, int want_x, int want_y, x::Place& seen,
                std::chrono::milliseconds within = std::chrono::seconds(5)) {
    return pump_until(
        [&] {
          seen = x::place_of(x::xid(window));
          return seen.x == want_x && seen.y == want_y;
        },
        within);
  }

  testing::LiveApp live{commands::CommandTable{}};
  framework::MainThread main = framework::MainThread::current();
  std::unique_ptr<overlay::FollowerTimer> follower;
  GtkWidget* pill = nullptr;
  GtkWidget* toast = nullptr;
};

TEST_F(SplitScreen, the_overlays_follow_the_pointer_onto_the_monitor_under_it) {
  ASSERT_EQ(gdk_display_get_n_monitors(gdk_display_get_default()), 1)
      << "GDK sees the split halves itself; this test is about the platform fallback";
  start_overlays();
  x::Place seen;

  // Pill: centred on its monitor, bottom edge 8 above its bottom; the toast
  // 112 above that bottom.
  x::move_pointer(200, 300);
  EXPECT_TRUE(lands_at(pill, (960 - 256) / 2, 1080 - 96 - 8, seen)) << seen.x << "," << seen.y;
  EXPECT_TRUE(lands_at(toast, (960 - 380) / 2, 1080 - 164 - 112, seen)) << seen.x << "," << seen.y;

  x::move_pointer(1500, 700);
  EXPECT_TRUE(lands_at(pill, 960 + (960 - 256) / 2, 1080 - 96 - 8, seen))
      << seen.x << "," << seen.y;
  EXPECT_TRUE(lands_at(toast, 960 + (960 - 380) / 2, 1080 - 164 - 112, seen))
      << seen.x << "," << seen.y;

  x::move_pointer(10, 10);
  EXPECT_TRUE(lands_at(pill, (960 - 256) / 2, 1080 - 96 - 8, seen)) << seen.x << "," << seen.y;
}

TEST_F(SplitScreen, the_follower_sleeps_while_no_overlay_is_shown_and_places_one_as_it_shows) {
  start_overlays();
  x::Place seen;
  ASSERT_TRUE(follower->awake()) << "the follower sleeps while both overlays are shown";
  auto pill_window = live.app().window(overlay::kPillLabel);
  auto toast_window = live.app().window(overlay::kToastLabel);
  ASSERT_TRUE(pill_window->hide());
  EXPECT_TRUE(follower->awake()) << "the toast is still shown";
  ASSERT_TRUE(toast_window->hide());
  EXPECT_FALSE(follower->awake()) << "the follower runs with no overlay shown";

  // Asleep it moves nothing; shown, the pill comes up on the monitor under
  // the pointer.
  x::move_pointer(1500, 700);
  ASSERT_TRUE(pill_window->show_overlay_no_focus());
  EXPECT_TRUE(follower->awake());
  EXPECT_TRUE(lands_at(pill, 960 + (960 - 256) / 2, 1080 - 96 - 8, seen))
      << seen.x << "," << seen.y;
  ASSERT_TRUE(pill_window->hide());
  EXPECT_FALSE(follower->awake());
}

// A still pointer moves no overlay: the follower looks less often then, and
// still follows the pointer when it moves and the pill's size mode when it
// changes.
TEST_F(SplitScreen, the_follower_slows_for_a_still_pointer_and_keeps_up_when_anything_moves) {
  start_overlays();
  x::Place seen;
  x::move_pointer(1500, 700);
  ASSERT_TRUE(lands_at(pill, 960 + (960 - 256) / 2, 1080 - 96 - 8, seen));
  EXPECT_TRUE(pump_until([&] { return follower->slowed(); }, std::chrono::seconds(5)))
      << "the follower kept its full rate for a still pointer";

  x::move_pointer(200, 300);
  EXPECT_TRUE(lands_at(pill, (960 - 256) / 2, 1080 - 96 - 8, seen)) << seen.x << "," << seen.y;
  ASSERT_TRUE(pump_until([&] { return follower->slowed(); }, std::chrono::seconds(5)));

  auto state = live.app().state().get<state::overlay::OverlayState>();
  state->set_pill_window_size(overlay::PillWindowSize::kAssistantTyping);
  const auto size = overlay::pill_size(overlay::PillWindowSize::kAssistantTyping);
  EXPECT_TRUE(pump_until(
      [&] {
        seen = x::place_of(x::xid(pill));
        return seen.width == static_cast<unsigned>(size.width) &&
               seen.height == static_cast<unsigned>(size.height);
      },
      std::chrono::seconds(5)))
      << seen.width << "x" << seen.height;
}

// The monitor answer read for a still pointer is reused for a while, never
// for good: a monitor that changes under it is followed all the same.
TEST_F(SplitScreen, the_pill_follows_a_monitor_that_changes_under_a_still_pointer) {
  start_overlays();
  x::Place seen;
  x::move_pointer(1500, 700);
  ASSERT_TRUE(lands_at(pill, 960 + (960 - 256) / 2, 1080 - 96 - 8, seen))
      << seen.x << "," << seen.y;
  ASSERT_EQ(run("xrandr --delmonitor right"), 0);
  ASSERT_EQ(run("xrandr --setmonitor right 480/127x1080/286+1440+0 none"), 0);
  EXPECT_TRUE(lands_at(pill, 1440 + (480 - 256) / 2, 1080 - 96 - 8, seen))
      << seen.x << "," << seen.y;
}

TEST_F(SplitScreen, the_pill_stays_put_when_the_follower_is_stopped) {
  start_overlays();
  x::Place seen;
  x::move_pointer(1500, 700);
  ASSERT_TRUE(lands_at(pill, 960 + (960 - 256) / 2, 1080 - 96 - 8, seen));
  follower.reset();
  x::move_pointer(200, 300);
  EXPECT_FALSE(lands_at(pill, (960 - 256) / 2, 1080 - 96 - 8, seen, std::chrono::seconds(1)))
      << "a stopped follower still moved the pill";
}

}  // namespace
}  // namespace lorvo
