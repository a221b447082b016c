// The pill's live level bars: a row of thin rounded bars, the newest at the
// right, that the recording's levels raise as they come in (one step per
// level report, about every 48 ms) and a slow pulse moves while the text is
// on its way. The motion, the bars' shapes in their box and the colour fade
// between recording and loading live here; the pill's window paints them
// over its page (platform::Window::show_level_bars).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace lorvo::overlay {

inline constexpr double kBarWidth = 3;
inline constexpr double kBarGap = 2;
// The pace of the steps: the recorder's level interval.
inline constexpr std::chrono::milliseconds kLevelStep{48};
// A change of the bars' colour fades over this long.
inline constexpr std::chrono::milliseconds kBarColorFade{260};

// How many bars fit a box `width` wide (never fewer than six).
int bar_count(double width);

// The target a level report sets: loud bands count more than the average.
// None for an empty report.
std::optional<double> level_target(const std::vector<float>& levels);

// The bar history and its motion: each report moves a target, each step
// glides the drawn level toward it and shifts the history one place left.
class LevelBarsModel {
 public:
  explicit LevelBarsModel(int bars);

  int bars() const { return static_cast<int>(history_.size()); }
  const std::vector<double>& history() const { return history_; }

  void push_levels(const std::vector<float>& levels);
  // One step: the level while `active` (recording), the pulse while only
  // `processing` (loading). Neither flattens the history and returns false.
  bool step(bool active, bool processing);
  void reset();

 private:
  std::vector<double> history_;
  double level_ = 0;
  double target_ = 0;
  double phase_ = 0;
};

// The share of the box's height each bar is drawn at: never below a floor
// dot of 8 % (at least 2 px), never above the box.
std::vector<double> bar_scales(const std::vector<double>& history, double height);

// The bars whose drawn height moves by a quarter pixel or more between two
// drawings (every bar when the count changed): a step that moves none
// leaves the drawing as it is.
std::vector<int> changed_bars(const std::vector<double>& drawn, const std::vector<double>& next,
                              double height);

struct Rgb {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  bool operator==(const Rgb&) const = default;
};

// "#rrggbb", either case; none for anything else.
std::optional<Rgb> parse_hex_color(std::string_view text);

// The colour `elapsed` into a fade from `from` to `to`: the two mixed by
// the share of kBarColorFade gone, `to` once it is over.
Rgb fade_color(Rgb from, Rgb to, std::chrono::steady_clock::duration elapsed);

// A rectangle with rounded corners, in logical pixels.
struct RoundedRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double radius = 0;
  bool operator==(const RoundedRect&) const = default;
};

// One rounded bar in the box's coordinates (logical pixels), drawn at its
// alpha.
struct BarShape : RoundedRect {
  double alpha = 1;
  bool operator==(const BarShape&) const = default;
};

// The bars at `scales` centred in a `width` x `height` box, fading in from
// the left; their tops and bottoms on whole device pixels (`device_scale`
// of them a logical pixel), so a bar at the floor is a crisp dot.
std::vector<BarShape> bar_shapes(const std::vector<double>& scales, double width, double height,
                                 double device_scale);

// What the window paints over its page: the bars in one colour, placed at
// (x, y) of the window, cut to `clip` (the pill's inside) but for `covers`
// (what the page draws above them, such as a button over the pill's edge)
// and drawn at `opacity` (the page's fade of the pill).
struct LevelBarsPicture {
  double x = 0;
  double y = 0;
  RoundedRect clip;
  std::vector<RoundedRect> covers;
  double opacity = 1;
  Rgb color;
  std::vector<BarShape> bars;
  bool operator==(const LevelBarsPicture&) const = default;
};

}  // namespace lorvo::overlay
