// The monitor under the cursor on the test display: one 1920 x 1080 screen,
// split into two monitors with xrandr, shrunk by a dock, scaled by GDK_SCALE.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef Status

#include <cstdlib>

#include "platform/linux/insertion/support/target_app.h"
#include "platform/monitors.h"

namespace lorvo::platform {
namespace {

using testing::eventually;

// Takes pixels with y counted downward from the top, unlike the upward cursor_y that the tests
// expect back. XSync makes sure the pointer has moved before the monitor is read.
void move_cursor(int x, int y) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
}

int run(const std::string& command) {
  return std::system(command.c_str());
}

// Flattens the struct so one EXPECT_EQ compares all of it. The expected lists are positional:
// monitor rectangle, visible rectangle, scale, then cursor.
std::vector<double> values(const domain::MonitorAtCursor& m) {
  return {m.x,
          m.y,
          m.width,
          m.height,
          m.visible_x,
          m.visible_y,
          m.visible_width,
          m.visible_height,
          m.scale_factor,
          m.cursor_x,
          m.cursor_y};
}

TEST(Monitors, the_single_screen_in_points_with_y_upward) {
  move_cursor(100, 200);
  auto monitor = get_monitor_at_cursor();
  ASSERT_TRUE(monitor);
  EXPECT_EQ(values(*monitor),
            (std::vector<double>{0, 0, 1920, 1080, 0, 0, 1920, 1080, 1, 100, 880}));
  auto area = get_screen_visible_area();
  EXPECT_EQ(area.top_inset + area.bottom_inset + area.left_inset + area.right_inset, 0);
}

TEST(Monitors, a_scale_factor_divides_pixels_into_points) {
  move_cursor(400, 100);
  // Set only around the call and unset before the ASSERT, whose early return would otherwise leave
  // the scale in place for later tests in this process.
  setenv("GDK_SCALE", "2", 1);
  auto monitor = get_monitor_at_cursor();
  unsetenv("GDK_SCALE");
  ASSERT_TRUE(monitor);
  // Halved by the scale: 1920 x 1080 becomes 960 x 540, x is 400 / 2 = 200, and y is flipped as
  // well: (1080 - 100) / 2 = 490.
  EXPECT_EQ(values(*monitor), (std::vector<double>{0, 0, 960, 540, 0, 0, 960, 540, 2, 200, 490}));
}

class TwoMonitors : public ::testing::Test {
 protected:
  void SetUp() override {
    // The star marks the monitor as primary and is not part of its name, so TearDown deletes plain
    // "left". The quotes keep the shell from expanding it.
    ASSERT_EQ(run("xrandr --setmonitor '*left' 960/254x1080/286+0+0 none"), 0);
    ASSERT_EQ(run("xrandr --setmonitor right 960/254x1080/286+960+0 none"), 0);
  }
  void TearDown() override {
    run("xrandr --delmonitor left");
    run("xrandr --delmonitor right");
  }
};

TEST_F(TwoMonitors, the_monitor_follows_the_cursor) {
  struct Case {
    int x, y;
    std::vector<double> expected;
  };
  // The cursor stays in whole-screen coordinates: x is 1500 on the right monitor, not 540.
  // Flipping y gives 1080 - 300 = 780, so row 0 becomes 1080 and row 1079 becomes 1.
  const Case cases[] = {
      {1500, 300, {960, 0, 960, 1080, 960, 0, 960, 1080, 1, 1500, 780}},
      // The top row and the left edge belong to the monitor; the right edge
      // is the next monitor's first column.
      {959, 0, {0, 0, 960, 1080, 0, 0, 960, 1080, 1, 959, 1080}},
      {960, 1079, {960, 0, 960, 1080, 960, 0, 960, 1080, 1, 960, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    move_cursor(c.x, c.y);
    auto monitor = get_monitor_at_cursor();
    ASSERT_TRUE(monitor);
    EXPECT_EQ(values(*monitor), c.expected);
  }
}

TEST(Monitors, a_dock_takes_its_height_out_of_the_visible_area) {
  testing::TargetApp dock({"--dock-bottom", "40"});
  ASSERT_TRUE(dock.wait_ready());
  move_cursor(100, 100);
  // The dock being ready does not mean its reserved strip already shows in the reading, so poll
  // until the height is 1080 - 40 = 1040.
  ASSERT_TRUE(eventually([] {
    auto m = get_monitor_at_cursor();
    return m && m->visible_height == 1040;
  }));
  auto monitor = get_monitor_at_cursor();
  // visible_y stays 0 although the strip is at the bottom; only the height shrinks.
  EXPECT_EQ(values(*monitor),
            (std::vector<double>{0, 0, 1920, 1080, 0, 0, 1920, 1040, 1, 100, 980}));
  auto area = get_screen_visible_area();
  EXPECT_EQ(area.top_inset, 0);
  EXPECT_EQ(area.bottom_inset, 40);
  EXPECT_EQ(area.left_inset, 0);
  EXPECT_EQ(area.right_inset, 0);
}

}  // namespace
}  // namespace lorvo::platform
