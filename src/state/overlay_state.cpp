#include "state/overlay_state.h"

namespace lorvo::state::overlay {

void OverlayState::set_audio_levels(std::vector<float> levels) {
  std::lock_guard lock(levels_mutex_);
  levels_ = std::move(levels);
}

std::vector<float> OverlayState::audio_levels() const {
  std::lock_guard lock(levels_mutex_);
  return levels_;
}

}  // namespace lorvo::state::overlay
