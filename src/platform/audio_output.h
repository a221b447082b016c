// Playback of short decoded sounds on the default output device. An open
// output keeps its connection to the sound server, so a clip starts without
// waiting for the device; each clip gets a sink of its own, in its own format
// (the server converts), and plays to its end.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "utils/result.h"

namespace lorvo::platform::audio {

// Interleaved float frames.
struct DecodedAudio {
  uint16_t channels = 1;
  uint32_t sample_rate = 0;
  std::vector<float> samples;
};

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // Plays the audio and returns once it has been heard to the end.
  virtual Status play_to_end(const DecodedAudio& audio) = 0;
};

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  virtual Result<std::unique_ptr<OutputSink>> create_sink(uint16_t channels,
                                                          uint32_t sample_rate) = 0;
};

// Opens the default output device.
Result<std::unique_ptr<AudioOutput>> open_default_output();

}  // namespace lorvo::platform::audio
