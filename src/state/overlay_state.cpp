#include "state/overlay_state.h"

namespace lorvo::state::overlay {

void OverlayState::set_audio_levels(std::vector<float> levels) {
  std::lock_guard lock(levels_mutex_);
  levels_ = std::move(levels);
  if (levels_observer_) levels_observer_(levels_);
}

void OverlayState::observe_levels(std::function<void(const std::vector<float>&)> observer) {
  std::lock_guard lock(levels_mutex_);
  levels_observer_ = std::move(observer);
}

std::vector<float> OverlayState::audio_levels() const {
  std::lock_guard lock(levels_mutex_);
  return levels_;
}

}  // namespace lorvo::state::overlay
