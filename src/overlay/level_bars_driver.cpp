#include "overlay/level_bars_driver.h"

#include <utility>

namespace lorvo::overlay {

LevelBarsDriver::LevelBarsDriver(Paint paint, Clock clock)
    : paint_(std::move(paint)), clock_(std::move(clock)) {}

Rgb LevelBarsDriver::color_now(std::chrono::steady_clock::time_point now) const {
  if (!fade_) return {};
  return fade_color(fade_->from, fade_->to, now - fade_->start);
}

void LevelBarsDriver::set(std::optional<LevelBarsSpec> spec) {
  if (!spec) {
    spec_.reset();
    model_.reset();
    fade_.reset();
    drawn_.clear();
    if (shown_) {
      shown_.reset();
      paint_(std::nullopt);
    }
    return;
  }
  const auto now = clock_();
  const Rgb color =
      spec->mode == LevelBarsSpec::Mode::kLoading ? spec->processing_color : spec->signal_color;
  // A new colour fades in from the one shown now; the first one is there
  // at once.
  if (!fade_)
    fade_ = Fade{color, color, now};
  else if (fade_->to != color)
    fade_ = Fade{color_now(now), color, now};
  const int bars = bar_count(spec->width);
  if (!model_ || model_->bars() != bars) model_.emplace(bars);
  if (spec->mode == LevelBarsSpec::Mode::kStill) model_->reset();
  const bool mode_changed = !spec_ || spec_->mode != spec->mode;
  spec_ = std::move(spec);
  // A new mode draws every bar afresh, as a new placement does.
  if (mode_changed) drawn_.clear();
  draw(true);
}

void LevelBarsDriver::on_levels(const std::vector<float>& levels) {
  if (!recording()) return;
  model_->push_levels(levels);
  model_->step(true, false);
  draw(false);
}

void LevelBarsDriver::on_pulse() {
  if (!loading()) return;
  model_->step(false, true);
  draw(false);
}

void LevelBarsDriver::draw(bool placed) {
  const auto now = clock_();
  const std::vector<double> next = bar_scales(model_->history(), spec_->height);
  const bool fading = now - fade_->start < kBarColorFade + kLevelStep;
  const std::vector<int> changed = changed_bars(drawn_, next, spec_->height);
  if (!placed && !fading && changed.empty()) return;
  // A bar that moved by less than a grain keeps the height it is drawn at.
  std::vector<double> shown = drawn_.size() == next.size() ? drawn_ : next;
  for (int i : changed) shown[static_cast<size_t>(i)] = next[static_cast<size_t>(i)];
  drawn_ = shown;
  LevelBarsPicture picture;
  picture.x = spec_->x;
  picture.y = spec_->y;
  picture.clip = spec_->clip;
  picture.covers = spec_->covers;
  picture.opacity = spec_->opacity;
  picture.color = color_now(now);
  picture.bars = bar_shapes(shown, spec_->width, spec_->height, spec_->device_scale);
  // A placement paints even the picture shown last: the window may have
  // dropped it (hidden meanwhile).
  if (!placed && shown_ == picture) return;
  shown_ = picture;
  paint_(shown_);
}

}  // namespace lorvo::overlay
