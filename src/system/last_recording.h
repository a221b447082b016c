// The samples of the recording that stopped last, kept once the stop has
// handed them to the page, so that the cloud upload and the audio store can
// name the recording (its id and a range of its samples) instead of sending
// the samples back across the bridge. The next recording that stops
// replaces it (one recording, at most the recorder's five minutes). Safe
// from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "utils/result.h"

namespace lorvo::system {

struct LastRecording {
  uint64_t id = 0;
  uint32_t sample_rate = 0;
  std::vector<float> samples;  // mono, at the capture's rate
};

void keep_last_recording(LastRecording recording);

// Samples [start, end) of recording `id`, held alive by `recording`.
struct RecordingRange {
  std::shared_ptr<const LastRecording> recording;
  std::span<const float> samples;
  uint32_t sample_rate = 0;
};

// The range of the kept recording; "Recording {id} is no longer held" when
// another one (or none) is kept, "Samples {start} to {end} lie outside
// recording {id}" for a range that does not fit it.
Result<RecordingRange> last_recording_range(uint64_t id, size_t start, size_t end);
// The whole recording, as above.
Result<RecordingRange> last_recording_whole(uint64_t id);

}  // namespace lorvo::system
