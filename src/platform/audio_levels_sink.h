// Where the live input levels of a recording go besides the "recording_level"
// event: the overlay's shared state, which the pill draws from. The overlay
// state implements this and is registered under this type in the managed
// state; with none registered the levels only go out as events.
#pragma once

#include <vector>

namespace lorvo::platform::audio {

class AudioLevelsSink {
 public:
  virtual ~AudioLevelsSink() = default;
  // Replaces the stored levels; called on the capture thread, so it only
  // takes a short lock and never fails.
  virtual void set_audio_levels(std::vector<float> levels) = 0;
};

}  // namespace lorvo::platform::audio
