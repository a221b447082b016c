// What the pill's level bars paint, step by step, on a clock of the test's
// own: a picture for each placement, one per report that moves a bar and
// none for one that moves none, the loading pulse, the colour fade between
// the two, and the bars taken away.
#include "overlay/level_bars_driver.h"

#include <gtest/gtest.h>

#include <vector>

namespace lorvo::overlay {
namespace {

using Mode = LevelBarsSpec::Mode;
using std::chrono::milliseconds;

const Rgb kSignal{0xff, 0x4d, 0x6a};
const Rgb kAccent{0x19, 0x76, 0xd2};

LevelBarsSpec spec(Mode mode) {
  LevelBarsSpec out;
  out.x = 68;
  out.y = 56;
  out.width = 120;
  out.height = 32;
  out.clip = {69, 57, 118, 30, 15};
  out.mode = mode;
  out.signal_color = kSignal;
  out.processing_color = kAccent;
  return out;
}

struct Bars : ::testing::Test {
  std::chrono::steady_clock::time_point now{std::chrono::seconds(100)};
  std::vector<std::optional<LevelBarsPicture>> painted;
  LevelBarsDriver driver{[this](const std::optional<LevelBarsPicture>& p) { painted.push_back(p); },
                         [this] { return now; }};

  const LevelBarsPicture& last() const { return *painted.back(); }
  // The newest bar's height.
  double newest() const { return last().bars.back().height; }
};

TEST_F(Bars, a_placement_paints_flat_bars_in_the_box_cut_to_the_pill) {
  driver.set(spec(Mode::kRecording));
  ASSERT_EQ(painted.size(), 1u);
  const auto& picture = last();
  EXPECT_EQ(picture.x, 68);
  EXPECT_EQ(picture.y, 56);
  EXPECT_EQ(picture.clip, (RoundedRect{69, 57, 118, 30, 15}));
  EXPECT_EQ(picture.color, kSignal);
  ASSERT_EQ(picture.bars.size(), 24u);
  for (const auto& bar : picture.bars) EXPECT_EQ(bar.height, 2) << bar.x;
  // The same placement again still paints: the window may have dropped it.
  driver.set(spec(Mode::kRecording));
  EXPECT_EQ(painted.size(), 2u);
}

TEST_F(Bars, recording_paints_a_step_per_report_that_moves_a_bar_and_nothing_otherwise) {
  driver.on_levels(std::vector<float>(12, 1));
  EXPECT_TRUE(painted.empty()) << "reports before a placement draw nothing";
  driver.set(spec(Mode::kRecording));
  driver.on_levels(std::vector<float>(12, 0));
  EXPECT_EQ(painted.size(), 1u) << "silence over flat bars moves none";
  driver.on_levels(std::vector<float>(12, 0.5f));
  ASSERT_EQ(painted.size(), 2u);
  EXPECT_GT(newest(), 10);
  // Silence lets the bars settle; once flat, a report paints nothing.
  for (int i = 0; i < 60; ++i) driver.on_levels(std::vector<float>(12, 0));
  for (const auto& bar : last().bars) EXPECT_EQ(bar.height, 2);
  const size_t settled = painted.size();
  driver.on_levels(std::vector<float>(12, 0));
  driver.on_pulse();
  EXPECT_EQ(painted.size(), settled);
}

TEST_F(Bars, loading_pulses_and_fades_to_the_processing_colour) {
  driver.set(spec(Mode::kRecording));
  driver.on_levels(std::vector<float>(12, 0.5f));
  const double raised = newest();
  now += milliseconds(500);
  driver.set(spec(Mode::kLoading));
  EXPECT_EQ(last().color, kSignal) << "the fade starts from the colour shown";
  // The history goes on: the raised bar stays, then moves one place left
  // at the first beat; reports no longer move anything.
  EXPECT_EQ(last().bars[23].height, raised);
  driver.on_levels(std::vector<float>(12, 1));
  const size_t before = painted.size();
  now += milliseconds(130);
  driver.on_pulse();
  ASSERT_EQ(painted.size(), before + 1);
  EXPECT_EQ(last().bars[22].height, raised);
  EXPECT_EQ(last().color, (Rgb{0x8c, 0x62, 0x9e}));
  now += milliseconds(200);
  driver.on_pulse();
  EXPECT_EQ(last().color, kAccent);
  // The pulse keeps the newest bars moving.
  for (int i = 0; i < 5; ++i) {
    const size_t steps = painted.size();
    now += kLevelStep;
    driver.on_pulse();
    EXPECT_EQ(painted.size(), steps + 1);
  }
}

TEST_F(Bars, still_bars_lie_flat_and_taking_them_away_paints_nothing_once) {
  driver.set(spec(Mode::kRecording));
  driver.on_levels(std::vector<float>(12, 1));
  driver.set(spec(Mode::kStill));
  for (const auto& bar : last().bars) EXPECT_EQ(bar.height, 2);
  driver.set(std::nullopt);
  ASSERT_EQ(painted.back(), std::nullopt);
  const size_t gone = painted.size();
  driver.set(std::nullopt);
  driver.on_levels(std::vector<float>(12, 1));
  EXPECT_EQ(painted.size(), gone);
  // Placed again, they start flat in the colour of the new placement.
  driver.set(spec(Mode::kLoading));
  EXPECT_EQ(last().color, kAccent);
  for (const auto& bar : last().bars) EXPECT_EQ(bar.height, 2);
}

TEST_F(Bars, a_wider_box_takes_more_bars_and_a_moved_one_moves_the_picture) {
  driver.set(spec(Mode::kRecording));
  auto wide = spec(Mode::kRecording);
  wide.width = 200;
  wide.y = 48;
  driver.set(wide);
  EXPECT_EQ(last().bars.size(), 40u);
  EXPECT_EQ(last().y, 48);
}

}  // namespace
}  // namespace lorvo::overlay
