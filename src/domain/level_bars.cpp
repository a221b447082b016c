/*
 * Turns input levels into the bars of a scrolling meter and blends bar colours. push_levels
 * reduces a block of levels to one target; step eases the drawn level toward it and appends a
 * sample to the history. From a history, bar_scales makes height fractions and bar_shapes places
 * them as rectangles, while changed_bars tells which differ enough to redraw. The state lives in
 * LevelBarsModel; the free functions depend on their arguments alone.
 */
#include "domain/level_bars.h"

#include <algorithm>
#include <cmath>

namespace lorvo::overlay {
namespace {

// How far a step moves the drawn level toward the target, how much of the
// target is left for the next step, and how far the loading pulse turns.
constexpr double kGlide = 0.7;
constexpr double kDecay = 0.64;
constexpr double kPulseTurn = 0.48;
constexpr double kFloor = 0.0005;
constexpr double kTwoPi = 6.283185307179586;
// How finely a drawn bar height is told apart, in pixels.
constexpr double kHeightGrain = 0.25;

// The 8 percent share takes over from the 2 pixel minimum above a height of 25.
double least_height(double height) { return std::max(2.0, height * 0.08); }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int bar_count(double width) {
  // Converting NaN or infinity to int is undefined, so such a width gets the minimum count.
  if (!std::isfinite(width)) return 6;
  return std::max(6, static_cast<int>(std::floor(width / (kBarWidth + kBarGap))));
}

// Mixes mean and peak, then takes a root to lift quiet input. Levels 0.1 and 0.3 give 0.2 * 0.6 +
// 0.3 * 0.8 = 0.36, whose root 0.6 times 1.3 is 0.78.
std::optional<double> level_target(const std::vector<float>& levels) {
  if (levels.empty()) return std::nullopt;
  double sum = 0, max = 0;
  for (float raw : levels) {
    // A value that is not finite counts as silence but still counts in the mean's divisor.
    const double level = std::isfinite(raw) ? raw : 0.0;
    sum += level;
    max = std::max(max, level);
  }
  const double input = std::min(1.0, (sum / static_cast<double>(levels.size())) * 0.6 + max * 0.8);
  return std::min(1.0, std::sqrt(std::max(0.0, input)) * 1.3);
}

// At least one slot is kept because step writes to history_.back().
LevelBarsModel::LevelBarsModel(int bars) : history_(static_cast<size_t>(std::max(1, bars)), 0.0) {}

void LevelBarsModel::push_levels(const std::vector<float>& levels) {
  // An empty block leaves the earlier target to decay on its own.
  if (auto target = level_target(levels)) target_ = *target;
}

bool LevelBarsModel::step(bool active, bool processing) {
  if (!active && !processing) {
    reset();
    return false;
  }
  // From level 0 and target 1, the first step gives level 0.7 and target 0.64, the next 0.658 and
  // 0.4096. Without new input the bars therefore sink, and the floor below ends the tail at
  // exactly zero.
  level_ += (target_ - level_) * kGlide;
  target_ *= kDecay;
  if (level_ < kFloor) level_ = 0;
  if (target_ < kFloor) target_ = 0;
  phase_ = std::fmod(phase_ + kPulseTurn, kTwoPi);
  // The pulse shows only while processing without active input, and swings between 0 and 0.28.
  const double sample = processing && !active ? 0.14 * (1 + std::sin(phase_ / 0.55)) : level_;
  // The rotation brings the oldest sample to the back, where the new one overwrites it, so the
  // history scrolls left at a fixed length.
  std::rotate(history_.begin(), history_.begin() + 1, history_.end());
  history_.back() = sample;
  return true;
}

void LevelBarsModel::reset() {
  std::fill(history_.begin(), history_.end(), 0.0);
  level_ = target_ = phase_ = 0;
}

std::vector<double> bar_scales(const std::vector<double>& history, double height) {
  std::vector<double> out;
  out.reserve(history.size());
  // Written as a negation so that a NaN height is caught too.
  if (!(height > 0)) {
    out.assign(history.size(), 0.0);
    return out;
  }
  const double least = least_height(height);
  // At height 50 the least is 4 pixels, so a sample of 0.05 gives 0.08 and one of 1.2 is capped at
  // 1. The outer min also holds when the height is below 2 pixels.
  for (double sample : history) out.push_back(std::min(height, std::max(least, sample * height)) / height);
  return out;
}

// A different bar count marks all of `next` as changed, and testing it first keeps drawn[i] in
// range. At height 50, a scale has to move by 0.005 to count.
std::vector<int> changed_bars(const std::vector<double>& drawn, const std::vector<double>& next,
                              double height) {
  std::vector<int> changed;
  for (size_t i = 0; i < next.size(); ++i)
    if (drawn.size() != next.size() || std::abs(next[i] - drawn[i]) * height >= kHeightGrain)
      changed.push_back(static_cast<int>(i));
  return changed;
}

std::optional<Rgb> parse_hex_color(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  uint8_t channels[3];
  for (int i = 0; i < 3; ++i) {
    // Digit pairs start at positions 1, 3 and 5; "ff" becomes 15 * 16 + 15 = 255.
    const int high = hex_digit(text[1 + 2 * i]), low = hex_digit(text[2 + 2 * i]);
    if (high < 0 || low < 0) return std::nullopt;
    channels[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return Rgb{channels[0], channels[1], channels[2]};
}

Rgb fade_color(Rgb from, Rgb to, std::chrono::steady_clock::duration elapsed) {
  const double share = std::chrono::duration<double>(elapsed) / std::chrono::duration<double>(kBarColorFade);
  if (share >= 1 || from == to) return to;
  // A negative elapsed time gives the starting colour. A quarter of the way from 0 to 200, a
  // channel is 50.
  const double t = std::max(0.0, share);
  auto mix = [t](uint8_t a, uint8_t b) {
    return static_cast<uint8_t>(std::lround(a + (static_cast<double>(b) - a) * t));
  };
  return Rgb{mix(from.r, to.r), mix(from.g, to.g), mix(from.b, to.b)};
}

std::vector<BarShape> bar_shapes(const std::vector<double>& scales, double width, double height,
                                 double device_scale) {
  const size_t n = scales.size();
  std::vector<BarShape> out;
  if (n == 0) return out;
  out.reserve(n);
  const double scale = device_scale > 0 ? device_scale : 1;
  const double total = static_cast<double>(n) * kBarWidth + static_cast<double>(n - 1) * kBarGap;
  // Centres the row; when the bars are wider than the space, `left` is negative and they overhang
  // both sides equally.
  const double left = (width - total) / 2;
  for (size_t i = 0; i < n; ++i) {
    const double h = scales[i] * height;
    // Both edges are rounded to device pixels and the height is taken from them, so the edges stay
    // sharp. With height 21, h 10 and scale 1, the edges 5.5 and 15.5 become 6 and 16.
    const double top = std::round(((height - h) / 2) * scale) / scale;
    const double bottom = std::round(((height + h) / 2) * scale) / scale;
    BarShape bar;
    bar.x = left + static_cast<double>(i) * (kBarWidth + kBarGap);
    bar.y = top;
    bar.width = kBarWidth;
    bar.height = bottom - top;
    // A rounded end never takes more than half the bar, as a canvas's
    // rounded rectangle shrinks its radii to fit.
    bar.radius = std::min(kBarWidth / 2, bar.height / 2);
    // Opacity rises from 0.35 at the oldest bar to 1 at the newest; the max avoids dividing by
    // zero for a single bar, which gets 0.35.
    bar.alpha = 0.35 + (0.65 * static_cast<double>(i)) / static_cast<double>(std::max<size_t>(1, n - 1));
    out.push_back(bar);
  }
  return out;
}

}  // namespace lorvo::overlay
