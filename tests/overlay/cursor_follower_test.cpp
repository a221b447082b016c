// The follower's tick decisions, driven with made-up monitors and a made-up
// clock: size changes (grow at once, shrink late), placement per monitor, the
// hover area and the "pill_expanded" flips.
#include "overlay/cursor_follower.h"

#include <gtest/gtest.h>

#include <vector>

namespace lorvo::overlay {
namespace {

using std::chrono::milliseconds;

// 1920 x 1080 monitor, panel of 40 at the bottom; cursor far from the pill.
CursorScreen monitor(double top = 0, double cursor_x = 100, double cursor_y = 100) {
  // The cursor's y is given from the monitor's own top: monitor(1080) puts it at 1180 on the
  // screen. The 1040 is the height left above the panel.
  return {0, top, 1920, 1040, 1, cursor_x, top + cursor_y};
}

// Keeps the input from tick to tick, so a test changes one field and the rest stays as the
// follower last saw it.
struct Driver {
  CursorFollower follower;
  Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
  TickInput in;

  Driver() { in.screen = monitor(); }
  // The clock moves before the tick, so the argument is the time since the previous tick.
  TickActions tick(milliseconds later = milliseconds(60)) {
    now += later;
    in.now = now;
    return follower.tick(in);
  }
};

TEST(CursorFollower, first_tick_places_both_overlays_at_the_bottom_centre_without_resizing) {
  Driver d;
  auto first = d.tick();
  EXPECT_FALSE(first.pill_size);
  ASSERT_TRUE(first.pill_position);
  // Centred, with the bottom edge 8 above the panel: x is 832 and y is 936. The toast below uses a
  // gap of 112 and comes to (770, 764).
  EXPECT_EQ(*first.pill_position, (Point{(1920 - 256) / 2.0, 1040 - 96 - 8}));
  ASSERT_TRUE(first.toast_position);
  EXPECT_EQ(*first.toast_position, (Point{(1920 - 380) / 2.0, 1040 - 164 - 112}));
  EXPECT_FALSE(first.emit) << "idle, dictation, no hover: nothing to tell";

  // Positions are reported only when they change, so an unchanged input yields none.
  auto second = d.tick();
  EXPECT_FALSE(second.pill_position);
  EXPECT_FALSE(second.toast_position);
}

TEST(CursorFollower, a_monitor_stacked_below_places_the_overlays_on_it_in_screen_coordinates) {
  Driver d;
  d.tick();
  d.in.screen = monitor(/*top=*/1080);
  auto moved = d.tick();
  EXPECT_FALSE(moved.pill_size);
  ASSERT_TRUE(moved.pill_position);
  // The same placement as on the first monitor, moved down by its top: 936 becomes 2016.
  EXPECT_EQ(moved.pill_position->y, 1080 + 1040 - 96 - 8);
  ASSERT_TRUE(moved.toast_position);
  EXPECT_EQ(moved.toast_position->y, 1080 + 1040 - 164 - 112);
  // Geometry noise below a thousandth is the same placement.
  d.in.screen->visible_width += 0.0001;
  EXPECT_FALSE(d.tick().pill_position);
}

TEST(CursorFollower, grows_at_once_and_shrinks_only_after_the_delay) {
  Driver d;
  d.tick();
  d.in.size = PillWindowSize::kAssistantTyping;
  auto grow = d.tick();
  ASSERT_TRUE(grow.pill_size);
  EXPECT_EQ(*grow.pill_size, (LogicalSize{600, 360}));
  // The new size and its position arrive in one tick. The bottom edge stays at 1032 while the top
  // rises from 936 to 672.
  EXPECT_EQ(*grow.pill_position, (Point{660, 1040 - 360 - 8}));

  d.in.size = PillWindowSize::kDictation;
  // The delay runs from the tick that first sees the smaller size, not from the last one before
  // it: 379 ms later is too early, and 1 ms more makes the full 380.
  EXPECT_FALSE(d.tick().pill_size) << "the tick that sees the change";
  EXPECT_FALSE(d.tick(milliseconds(379)).pill_size) << "379 ms after the change";
  auto shrink = d.tick(milliseconds(1));
  ASSERT_TRUE(shrink.pill_size);
  EXPECT_EQ(*shrink.pill_size, (LogicalSize{256, 96}));
  EXPECT_FALSE(d.tick().pill_size);
}

TEST(CursorFollower, size_changes_between_assistant_modes) {
  struct Case {
    PillWindowSize from, to;
    bool at_once;
  } cases[] = {
      {PillWindowSize::kAssistantTyping, PillWindowSize::kAssistantExpanded, false},
      {PillWindowSize::kAssistantCompact, PillWindowSize::kAssistantExpanded, true},
      {PillWindowSize::kAssistantExpanded, PillWindowSize::kAssistantCompact, false},
  };
  // A fresh driver for each row, since a size or a pending shrink left by the row before would
  // change the answer. The first tick settles on the starting size without reporting a resize.
  for (const auto& c : cases) {
    Driver d;
    d.in.size = c.from;
    d.tick();
    d.in.size = c.to;
    auto next = d.tick();
    EXPECT_EQ(next.pill_size.has_value(), c.at_once) << static_cast<int>(c.to);
    // 400 ms is past the 380 ms delay, so a waiting change has landed by now and one made at once
    // has stayed.
    d.tick(milliseconds(400));
    EXPECT_EQ(d.follower.current_size(), pill_size(c.to));
  }
}

TEST(CursorFollower, switching_back_before_the_deadline_drops_the_shrink) {
  Driver d;
  d.in.size = PillWindowSize::kAssistantTyping;
  d.tick();
  d.in.size = PillWindowSize::kDictation;
  d.tick();
  d.in.size = PillWindowSize::kAssistantTyping;
  // The two ticks add up to 1100 ms, well past the 380 ms delay, so a deadline that had survived
  // the switch back would show up here as a shrink.
  EXPECT_FALSE(d.tick(milliseconds(100)).pill_size);
  EXPECT_FALSE(d.tick(milliseconds(1000)).pill_size);
  EXPECT_EQ(d.follower.current_size(), (LogicalSize{600, 360}));
}

TEST(CursorFollower, hovering_expands_the_pill_once_and_leaving_the_larger_area_collapses_it) {
  Driver d;
  d.in.hover_enabled = true;
  d.tick();
  // Inside the idle 56 x 14 target: its top edge is 1040 - 14 - 8.
  d.in.screen = monitor(0, 960, 1040 - 8 - 7);
  auto enter = d.tick();
  EXPECT_EQ(enter.pill_click_through, false);
  // The first flag says expanded and the second hovered; the recording test further down has them
  // differ.
  EXPECT_EQ(enter.emit, (PillExpanded{true, true}));
  EXPECT_FALSE(d.tick().emit) << "one event per flip";

  // Outside the small target, inside the 144 x 88 one.
  d.in.screen = monitor(0, 960 + 60, 1040 - 8 - 80);
  // The hovered pill is measured against the larger area: 60 from the centre is within its half
  // width of 72, and 80 above the bottom edge is within its height of 88. The small target would
  // already have lost the cursor, and the pill would flicker.
  EXPECT_FALSE(d.tick().emit);
  EXPECT_TRUE(d.follower.hovered());

  // 80 from the centre is beyond the half width of 72, so the cursor leaves sideways although its
  // height still fits.
  d.in.screen = monitor(0, 960 + 80, 1040 - 8 - 80);
  auto leave = d.tick();
  EXPECT_EQ(leave.pill_click_through, true);
  EXPECT_EQ(leave.emit, (PillExpanded{false, false}));
}

TEST(CursorFollower, without_hover_the_pill_stays_click_through_and_silent) {
  Driver d;
  d.in.screen = monitor(0, 960, 1040 - 8 - 7);
  for (int i = 0; i < 5; ++i) {
    auto a = d.tick();
    EXPECT_FALSE(a.emit);
    // An empty value means no change to apply, not that click-through is off.
    EXPECT_FALSE(a.pill_click_through);
  }
  // Turning hover off while hovered collapses the pill at the next tick.
  d.in.hover_enabled = true;
  // The cursor has not moved since the loop; enabling hover is enough to make the same position
  // count.
  EXPECT_EQ(d.tick().emit, (PillExpanded{true, true}));
  d.in.hover_enabled = false;
  auto off = d.tick();
  EXPECT_EQ(off.emit, (PillExpanded{false, false}));
  EXPECT_EQ(off.pill_click_through, true);
}

TEST(CursorFollower, while_recording_the_pill_is_expanded_and_hover_changes_still_tell) {
  Driver d;
  d.in.hover_enabled = true;
  d.in.phase = OverlayPhase::kRecording;
  auto start = d.tick();
  EXPECT_EQ(start.emit, (PillExpanded{true, false}));
  // Recording alone makes the pill take clicks, with the cursor still far away.
  EXPECT_EQ(start.pill_click_through, false);
  // 40 above the bottom edge misses the 14 high idle target but lies within the 88 high one, so an
  // expanded pill uses the large area even before it is hovered.
  d.in.screen = monitor(0, 960, 1040 - 8 - 40);  // inside the large area
  auto hover = d.tick();
  EXPECT_EQ(hover.emit, (PillExpanded{true, true}));
  // Clicks were already let in when the recording began, so only the hover flag is news.
  EXPECT_FALSE(hover.pill_click_through);
  d.in.phase = OverlayPhase::kIdle;
  // The end of the recording leaves both flags true, and an event goes out only when the pair
  // changes.
  EXPECT_FALSE(d.tick().emit) << "still hovered: still expanded";
}

TEST(CursorFollower, no_monitor_skips_the_tick_and_a_missing_pill_only_moves_the_toast) {
  Driver d;
  d.in.screen.reset();
  d.in.phase = OverlayPhase::kLoading;
  auto none = d.tick();
  EXPECT_FALSE(none.pill_position || none.toast_position || none.emit);

  d.in.screen = monitor();
  d.in.pill_exists = false;
  // The skipped tick recorded no placement, so the toast still counts as unplaced and gets its
  // position now.
  auto toast_only = d.tick();
  EXPECT_TRUE(toast_only.toast_position);
  EXPECT_FALSE(toast_only.pill_position || toast_only.emit || toast_only.pill_click_through);
}

// The platform's answers (y upward from the primary monitor's bottom) for
// layouts on a 1920 x 1080 screen, with GDK's top-down cursor at the same
// moment, come out in the follower's top-down points.
TEST(CursorScreenFromPlatform, converts_every_layout_to_top_down_points) {
  struct Case {
    const char* layout;
    domain::MonitorAtCursor m;
    int pointer_y;
    CursorScreen expected;
  } cases[] = {
      {"one screen, dock of 40 at the bottom",
       {0, 0, 1920, 1080, 0, 0, 1920, 1040, 1, 100, 980},
       100,
       {0, 0, 1920, 1040, 1, 100, 100}},
      {"panel of 30 at the top",
       {0, 0, 1920, 1080, 0, 30, 1920, 1050, 1, 100, 980},
       100,
       {0, 30, 1920, 1050, 1, 100, 100}},
      {"right half of a split screen",
       {960, 0, 960, 1080, 960, 0, 960, 1080, 1, 1500, 780},
       300,
       {960, 0, 960, 1080, 1, 1500, 300}},
      {"monitor stacked below the primary",
       {0, -1080, 1920, 1080, 0, 1080, 1920, 1080, 1, 100, -420},
       1500,
       {0, 1080, 1920, 1080, 1, 100, 1500}},
      {"monitor stacked above the primary",
       {0, 1080, 1920, 1080, 0, -1080, 1920, 1080, 1, 100, 1960},
       200,
       {0, 0, 1920, 1080, 1, 100, 200}},
      // Pixel row 101 at scale 2: GDK says 50, the platform 489.5 upward.
      {"scale 2",
       {0, 0, 960, 540, 0, 0, 960, 540, 2, 200, 489.5},
       50,
       {0, 0, 960, 540, 2, 200, 50.5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    // The flip is the primary monitor's bottom in top-down points, the pointer's y plus the
    // platform's: 1500 - 420 is 1080 for the monitor below, 200 + 1960 is 2160 for the one above.
    // At scale 2 the sum is 539.5, but a cursor at 50.5 needs a flip of 540, so GDK's whole-point
    // rounding must not leak into it.
    double flip = flip_top_from_cursor(c.m, c.pointer_y);
    CursorScreen got = cursor_screen_from_platform(c.m, flip);
    // Compared as one list, so a failure prints all seven values side by side. The match is exact,
    // without a tolerance.
    EXPECT_EQ((std::vector<double>{got.visible_x, got.visible_y, got.visible_width,
                                   got.visible_height, got.scale, got.cursor_x, got.cursor_y}),
              (std::vector<double>{c.expected.visible_x, c.expected.visible_y,
                                   c.expected.visible_width, c.expected.visible_height,
                                   c.expected.scale, c.expected.cursor_x, c.expected.cursor_y}));
  }
}

TEST(CursorFollower, a_split_screen_moves_the_overlays_to_the_half_under_the_cursor) {
  Driver d;
  domain::MonitorAtCursor left{0, 0, 960, 1080, 0, 0, 960, 1080, 1, 100, 980};
  domain::MonitorAtCursor right{960, 0, 960, 1080, 960, 0, 960, 1080, 1, 1500, 780};
  d.in.screen = cursor_screen_from_platform(left, 1080);
  EXPECT_EQ(d.tick().pill_position, (Point{(960 - 256) / 2.0, 1080 - 96 - 8}));
  d.in.screen = cursor_screen_from_platform(right, 1080);
  auto moved = d.tick();
  // The half's own left edge is added to the centring: 960 + 352 is 1312. With no panel the bottom
  // is 1080, so y is 976.
  EXPECT_EQ(moved.pill_position, (Point{960 + (960 - 256) / 2.0, 1080 - 96 - 8}));
  EXPECT_EQ(moved.toast_position, (Point{960 + (960 - 380) / 2.0, 1080 - 164 - 112}));
}

}  // namespace
}  // namespace lorvo::overlay
