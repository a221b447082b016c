// The pill's level bars: how many fit, where they stand and how high, when
// a step moves them, the motion of the history, and the colour fade.
#include "domain/level_bars.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace lorvo::overlay {
namespace {

using std::chrono::milliseconds;

TEST(LevelBars, a_box_holds_as_many_bars_as_fit_and_never_fewer_than_six) {
  const struct {
    double width;
    // Each bar takes 5 pixels, rounded down: 52 gives 10. Widths of 10 and 0 would give fewer than
    // six and are raised to 6, as is a width that is not a number.
    int bars;
  } cases[] = {{120, 24}, {30, 6}, {10, 6}, {52, 10}, {0, 6}, {NAN, 6}};
  for (const auto& c : cases) EXPECT_EQ(bar_count(c.width), c.bars) << c.width;
}

TEST(LevelBars, bars_are_centred_clamped_between_the_floor_and_the_box_and_fade_in_from_the_left) {
  // Three bars 3 wide with gaps of 2 span 13 pixels, so in a box of 20 the first stands at (20 -
  // 13) / 2 = 3.5.
  const auto bars = bar_shapes(bar_scales({0, 0.5, 2}, 32), 20, 32, 1);
  ASSERT_EQ(bars.size(), 3u);
  EXPECT_EQ(bars[0].x, 3.5);
  EXPECT_EQ(bars[1].x, 8.5);
  EXPECT_EQ(bars[2].x, 13.5);
  // The floor dot (2.56 px) and the half bar have their ends on whole pixels.
  EXPECT_EQ(bars[0].y, 15);
  // The dot runs from 14.72 to 17.28, and rounding both ends gives 15 and 17, hence a height of 2
  // and not 3.
  EXPECT_EQ(bars[0].height, 2);
  EXPECT_EQ(bars[1].y, 8);
  EXPECT_EQ(bars[1].height, 16);
  EXPECT_EQ(bars[2].y, 0);
  EXPECT_EQ(bars[2].height, 32);
  EXPECT_DOUBLE_EQ(bars[0].alpha, 0.35);
  EXPECT_DOUBLE_EQ(bars[1].alpha, 0.675);
  EXPECT_DOUBLE_EQ(bars[2].alpha, 1);
  // A rounded end never takes more than half of a low bar.
  EXPECT_EQ(bars[0].radius, 1);
  EXPECT_EQ(bars[1].radius, 1.5);
  // At two device pixels a logical pixel, the ends fall on half pixels.
  const auto sharp = bar_shapes(bar_scales({0}, 32), 20, 32, 2);
  // Doubled, the ends are 29.44 and 34.56; they round to 29 and 35 and halve to 14.5 and 17.5.
  EXPECT_EQ(sharp[0].y, 14.5);
  EXPECT_EQ(sharp[0].height, 3);
}

TEST(LevelBars, scales_keep_a_two_pixel_floor_and_never_pass_the_box) {
  const struct {
    std::vector<double> history;
    double height;
    // The floor is the larger of 0.08 and two pixels: at height 32 two pixels are just 0.0625, so
    // 0.08 holds, while at height 10 they are 0.2.
    std::vector<double> scales;
  } cases[] = {
      {{0, 0.01}, 32, {0.08, 0.08}}, {{0.5, 0.25}, 32, {0.5, 0.25}}, {{1, 3}, 32, {1, 1}}, {{0}, 10, {0.2}}};
  for (const auto& c : cases) {
    const auto got = bar_scales(c.history, c.height);
    ASSERT_EQ(got.size(), c.scales.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_DOUBLE_EQ(got[i], c.scales[i]) << i;
  }
}

TEST(LevelBars, only_bars_moved_by_a_quarter_pixel_or_more_count_as_changed) {
  const struct {
    const char* name;
    std::vector<double> drawn, next;
    // At height 32 a shift of 0.2 / 32 is a fifth of a pixel and is ignored, while 0.25 / 32 is
    // exactly the quarter that counts.
    std::vector<int> changed;
  } cases[] = {
      {"nothing moved", {0.1, 0.2}, {0.1, 0.2}, {}},
      {"one bar moved", {0.1, 0.2, 0.3}, {0.1, 0.25, 0.3}, {1}},
      {"less than a quarter pixel keeps the drawing", {0.5, 0.5}, {0.5 + 0.2 / 32, 0.5 - 0.25 / 32}, {1}},
      {"a new count redraws every bar", {0.1}, {0.1, 0.1}, {0, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(changed_bars(c.drawn, c.next, 32), c.changed) << c.name;
}

TEST(LevelBars, the_target_weighs_loud_bands_above_the_average) {
  EXPECT_EQ(level_target({}), std::nullopt);
  EXPECT_DOUBLE_EQ(*level_target(std::vector<float>(12, 0)), 0);
  std::vector<float> one_loud(12, 0);
  one_loud[0] = 1;
  // The average weighs 0.6 and the loudest band 0.8. Here that is the root of 0.85 times 1.3,
  // about 1.2, which is capped at 1.
  EXPECT_NEAR(*level_target(one_loud), std::min(1.0, std::sqrt(1.0 / 12 * 0.6 + 0.8) * 1.3), 1e-9);
  EXPECT_DOUBLE_EQ(*level_target(std::vector<float>(12, 1)), 1);
  std::vector<float> odd(12, 0);
  odd[0] = NAN;
  odd[1] = 0.04f;
  // The band that is not a number counts as silent but still as one of the twelve in the average.
  EXPECT_NEAR(*level_target(odd), std::sqrt((0.04 / 12) * 0.6 + 0.04 * 0.8) * 1.3, 1e-7);
}

TEST(LevelBars, a_step_glides_toward_the_target_and_shifts_the_history_left) {
  LevelBarsModel model(6);
  model.push_levels(std::vector<float>(12, 1));
  EXPECT_TRUE(model.step(true, false));
  const double first = model.history().back();
  // A step covers 0.7 of the way to the target: from 0 toward 1 gives 0.7.
  EXPECT_NEAR(first, 0.7, 1e-12);
  EXPECT_EQ(std::vector<double>(model.history().begin(), model.history().end() - 1),
            std::vector<double>(5, 0));
  model.step(true, false);
  // With no new levels pushed the target has dropped from 1 to 0.64, so the next sample is 0.7 -
  // 0.06 * 0.7 = 0.658.
  EXPECT_NEAR(model.history().back(), first + (0.64 - first) * 0.7, 1e-12);
  EXPECT_EQ(model.history()[4], first);
}

TEST(LevelBars, the_history_settles_to_exactly_zero_once_the_levels_stop) {
  LevelBarsModel model(24);
  model.push_levels(std::vector<float>(12, 0.5f));
  // Shrinking by a factor alone would leave tiny remainders after 200 steps; the exact zero below
  // needs a cut-off.
  for (int i = 0; i < 200; ++i) model.step(true, false);
  for (double sample : model.history()) EXPECT_EQ(sample, 0);
}

TEST(LevelBars, loading_pulses_recording_follows_the_level_and_neither_flattens) {
  LevelBarsModel model(6);
  model.step(false, true);
  EXPECT_NEAR(model.history().back(), 0.14 * (1 + std::sin(0.48 / 0.55)), 1e-12);
  // With both flags set recording wins, and the sample is 0 at once: the pulse leaves nothing
  // behind to glide down from.
  model.step(true, true);
  EXPECT_EQ(model.history().back(), 0);
  model.push_levels({1});
  model.step(true, false);
  // Returns false although this very call flattened a raised history, so the result does not tell
  // whether the bars changed.
  EXPECT_FALSE(model.step(false, false));
  EXPECT_EQ(model.history(), std::vector<double>(6, 0));
  // Flattened, it starts again from a still level.
  model.step(true, false);
  EXPECT_EQ(model.history().back(), 0);
}

TEST(LevelBars, a_flat_history_that_shifts_moves_no_bar_and_a_raised_one_moves_the_bars_it_raised) {
  LevelBarsModel model(6);
  const auto flat = bar_scales(model.history(), 32);
  model.step(true, false);
  EXPECT_TRUE(changed_bars(flat, bar_scales(model.history(), 32), 32).empty());
  model.push_levels(std::vector<float>(12, 1));
  model.step(true, false);
  const auto raised = bar_scales(model.history(), 32);
  EXPECT_EQ(changed_bars(flat, raised, 32), std::vector<int>{5});
  model.step(true, false);
  // The 0.7 sample has moved to bar 4, and bar 5 went from 0.7 to 0.658, about 1.3 pixels at
  // height 32, so both are redrawn.
  EXPECT_EQ(changed_bars(raised, bar_scales(model.history(), 32), 32), (std::vector<int>{4, 5}));
}

TEST(LevelBars, colours_are_read_as_hex_and_fade_over_their_time) {
  EXPECT_EQ(parse_hex_color("#ff4d6a"), (Rgb{0xff, 0x4d, 0x6a}));
  EXPECT_EQ(parse_hex_color("#1976D2"), (Rgb{0x19, 0x76, 0xd2}));
  for (const char* bad : {"red", "#fff", "#ff4d6g", "ff4d6a0", "#ff4d6a ", ""})
    EXPECT_EQ(parse_hex_color(bad), std::nullopt) << bad;
  const Rgb from{0xff, 0x4d, 0x6a}, to{0x19, 0x76, 0xd2};
  EXPECT_EQ(fade_color(from, to, milliseconds(0)), from);
  // Halfway through the fade: red is (255 + 25) / 2 = 140, or 0x8c, and green's 97.5 rounds up to
  // 98, or 0x62.
  EXPECT_EQ(fade_color(from, to, milliseconds(130)), (Rgb{0x8c, 0x62, 0x9e}));
  EXPECT_EQ(fade_color(from, to, kBarColorFade), to);
  // Times past the end or before the start are held at the nearer colour, not extrapolated.
  EXPECT_EQ(fade_color(from, to, milliseconds(99'000)), to);
  EXPECT_EQ(fade_color(from, to, milliseconds(-5)), from);
}

}  // namespace
}  // namespace lorvo::overlay
