// The overlays' shared state: the latest input levels for the pill, the
// dictation phase, the hover switch and the pill's size mode. Commands write
// it, the recorder writes the levels (and the pill's level bars follow them),
// the cursor follower reads it each tick.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "domain/overlay_types.h"
#include "platform/audio_levels_sink.h"

namespace lorvo::state::overlay {

class OverlayState final : public platform::audio::AudioLevelsSink {
 public:
  void set_audio_levels(std::vector<float> levels) override;
  std::vector<float> audio_levels() const;
  // Told every level report, on the capture thread, after it is stored; it
  // must only hand the levels on. Replaces the one before; empty to stop.
  void observe_levels(std::function<void(const std::vector<float>&)> observer);

  // Relaxed: nothing else is published through these.
  lorvo::overlay::OverlayPhase phase() const { return phase_.load(std::memory_order_relaxed); }
  void set_phase(lorvo::overlay::OverlayPhase p) {
    if (phase_.exchange(p, std::memory_order_relaxed) != p) changed();
  }
  bool pill_hover_enabled() const { return hover_.load(std::memory_order_relaxed); }
  void set_pill_hover_enabled(bool on) {
    if (hover_.exchange(on, std::memory_order_relaxed) != on) changed();
  }
  lorvo::overlay::PillWindowSize pill_window_size() const {
    return size_.load(std::memory_order_relaxed);
  }
  void set_pill_window_size(lorvo::overlay::PillWindowSize s) {
    if (size_.exchange(s, std::memory_order_relaxed) != s) changed();
  }
  // Told, on the writer's thread, whenever the phase, the hover switch or
  // the size mode takes a new value; it must only hand the news on.
  // Replaces the one before; empty to stop.
  void observe_changes(std::function<void()> observer);

 private:
  void changed();

  mutable std::mutex levels_mutex_;
  std::vector<float> levels_;
  std::function<void(const std::vector<float>&)> levels_observer_;
  mutable std::mutex changes_mutex_;
  std::function<void()> changes_observer_;
  std::atomic<lorvo::overlay::OverlayPhase> phase_{lorvo::overlay::OverlayPhase::kIdle};
  std::atomic<bool> hover_{false};
  std::atomic<lorvo::overlay::PillWindowSize> size_{lorvo::overlay::PillWindowSize::kDictation};
};

}  // namespace lorvo::state::overlay
