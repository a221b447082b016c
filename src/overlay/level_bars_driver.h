// What the pill's level bars show from one moment to the next. The pill's
// page places the bars (their box in the window, the pill's inside they are
// cut to, its fade) and says what the dictation is doing; from then on the
// bars move without the page: a step per level report while recording, a
// pulse step every kLevelStep while loading, flat otherwise. Each step that
// moves a bar, and each new placement, hands a new picture to `paint`; a
// step that moves none hands nothing. Main thread only (the feed,
// level_bars_feed.h, brings the reports and the pulse there).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "domain/level_bars.h"

namespace lorvo::overlay {

struct LevelBarsSpec {
  enum class Mode { kStill, kRecording, kLoading };
  // The bars' box in the window, in logical pixels.
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  RoundedRect clip;
  std::vector<RoundedRect> covers;  // what the page draws over the bars
  double opacity = 1;
  double device_scale = 1;
  Mode mode = Mode::kStill;
  Rgb signal_color;      // while recording or still
  Rgb processing_color;  // while loading
  bool operator==(const LevelBarsSpec&) const = default;
};

class LevelBarsDriver {
 public:
  using Paint = std::function<void(const std::optional<LevelBarsPicture>&)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit LevelBarsDriver(Paint paint, Clock clock = std::chrono::steady_clock::now);

  // Places the bars and sets what they do; none takes them away (and
  // forgets their history, as a new pill starts flat).
  void set(std::optional<LevelBarsSpec> spec);
  // A level report: one step while recording, nothing otherwise.
  void on_levels(const std::vector<float>& levels);
  // The loading pulse's beat: one step while loading, nothing otherwise.
  void on_pulse();

  bool recording() const { return spec_ && spec_->mode == LevelBarsSpec::Mode::kRecording; }
  bool loading() const { return spec_ && spec_->mode == LevelBarsSpec::Mode::kLoading; }

 private:
  struct Fade {
    Rgb from;
    Rgb to;
    std::chrono::steady_clock::time_point start;
  };
  Rgb color_now(std::chrono::steady_clock::time_point now) const;
  void draw(bool placed);

  Paint paint_;
  Clock clock_;
  std::optional<LevelBarsSpec> spec_;
  std::optional<LevelBarsModel> model_;
  std::optional<Fade> fade_;
  std::vector<double> drawn_;  // the scales the bars are drawn at
  std::optional<LevelBarsPicture> shown_;
};

}  // namespace lorvo::overlay
