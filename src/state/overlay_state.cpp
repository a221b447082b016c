/*
 * Stores the levels and tells the observers, with one mutex for levels and another for changes.
 * Each observer runs while its mutex is held, so it must not call back into methods that take the
 * same one, such as audio_levels() from a levels observer: that would deadlock.
 */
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

void OverlayState::observe_changes(std::function<void()> observer) {
  std::lock_guard lock(changes_mutex_);
  changes_observer_ = std::move(observer);
}

void OverlayState::changed() {
  std::lock_guard lock(changes_mutex_);
  if (changes_observer_) changes_observer_();
}

std::vector<float> OverlayState::audio_levels() const {
  std::lock_guard lock(levels_mutex_);
  return levels_;
}

}  // namespace lorvo::state::overlay
