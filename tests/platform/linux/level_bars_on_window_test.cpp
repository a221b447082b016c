// Which pixels a step of the level bars changes on the window: a step keeps
// the placement (box, clip, covers, fade) and changes only the box of the
// bars before and after it, whole device pixels outward, within the clip.
#include "platform/linux/level_bars_on_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lorvo::platform::linux {
namespace {

// The fractions make rounding visible. With x 10.5 and y 4 added, the two bars together span x
// 10.5 to 18.5 and y 6 to 26, inside a clip from 2.5 to 102.5 across and 2 to 32.2 down.
overlay::LevelBarsPicture placed() {
  overlay::LevelBarsPicture p;
  p.x = 10.5;
  p.y = 4;
  p.clip = {2.5, 2, 100, 30.2, 15};
  p.opacity = 1;
  p.color = {0xfa, 0x4d, 0x6a};
  p.bars = {{0, 10, 3, 4, 1.5, 0.35}, {5, 2, 3, 20, 1.5, 1}};
  return p;
}

TEST(LevelBarsOnWindow, only_new_bar_heights_and_colours_keep_the_placement) {
  struct Case {
    std::string name;
    void (*change)(overlay::LevelBarsPicture&);
    bool same;
  };
  const std::vector<Case> cases = {
      {"new heights", [](overlay::LevelBarsPicture& p) { p.bars[1].height = 6; }, true},
      {"a fading colour",
       [](overlay::LevelBarsPicture& p) {
         p.color = {0x40, 0x80, 0xff};
       },
       true},
      {"no bars", [](overlay::LevelBarsPicture& p) { p.bars.clear(); }, true},
      {"moved", [](overlay::LevelBarsPicture& p) { p.x += 1; }, false},
      {"a new clip", [](overlay::LevelBarsPicture& p) { p.clip.width = 90; }, false},
      {"a cover",
       [](overlay::LevelBarsPicture& p) {
         p.covers.push_back({0, 0, 8, 8, 4});
       },
       false},
      {"another fade", [](overlay::LevelBarsPicture& p) { p.opacity = 0.5; }, false},
  };
  // Each case changes a fresh picture, so the changes do not add up.
  for (const auto& c : cases) {
    auto next = placed();
    c.change(next);
    EXPECT_EQ(same_placement(placed(), next), c.same) << c.name;
  }
}

TEST(LevelBarsOnWindow, the_clip_box_takes_whole_device_pixels_outward_within_the_view) {
  // Across, 2.5 to 102.5 grows to 2 to 103, which is 101 wide; down, 2 to 32.2 grows to 2 to 33,
  // which is 31 high.
  EXPECT_EQ(clip_box(placed(), 1, 256, 96), (DeviceBox{2, 2, 101, 31}));
  // Scaling comes before rounding: 5 to 205 is already whole, and 4 to 64.4 ends at 65, so the
  // height is 61 and not twice 31.
  EXPECT_EQ(clip_box(placed(), 2, 512, 192), (DeviceBox{5, 4, 200, 61}));
  EXPECT_EQ(clip_box(placed(), 1, 60, 20), (DeviceBox{2, 2, 58, 18})) << "cut to the view";
  EXPECT_TRUE(clip_box(placed(), 1, 2, 2).empty()) << "wholly outside the view";
}

TEST(LevelBarsOnWindow, a_step_changes_the_box_of_the_bars_before_and_after_it) {
  const DeviceBox within = clip_box(placed(), 1, 256, 96);
  auto next = placed();
  next.bars[1].y = 0;
  next.bars[1].height = 24;
  // From x 10.5 to 18.5 and y 4 to 28: whole pixels outward.
  EXPECT_EQ(changed_box(placed(), next, 1, within), (DeviceBox{10, 4, 9, 24}));
  // At scale 2 the edges 21 and 37 are whole pixels, so nothing is added across.
  EXPECT_EQ(changed_box(placed(), next, 2, clip_box(placed(), 2, 512, 192)),
            (DeviceBox{21, 8, 16, 48}));
  auto gone = placed();
  gone.bars.clear();
  EXPECT_EQ(changed_box(placed(), gone, 1, within), (DeviceBox{10, 6, 9, 20}))
      << "bars taken away leave their box to be painted over";
  EXPECT_TRUE(changed_box(gone, gone, 1, within).empty()) << "no bars before nor after";
  auto outside = placed();
  // The bars now span y 32 to 52, but the clip's box ends at 33, which leaves one row.
  outside.y = 30;
  EXPECT_EQ(changed_box(outside, outside, 1, within), (DeviceBox{10, 32, 9, 1}))
      << "cut to the clip's box";
}

}  // namespace
}  // namespace lorvo::platform::linux
