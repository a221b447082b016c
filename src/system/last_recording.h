// The samples of the recordings that stopped last, kept once the stop has
// answered the page, so that the cloud upload, the audio store and a page
// that needs the samples themselves can name a recording (its id and a
// range of its samples) instead of receiving or sending the samples across
// the bridge. The newest recording is always kept; older ones stay while
// all kept fit in kKeptRecordingBytes, so a dictation still finishing (its
// store comes after the paste) keeps its audio when the next one stops.
// Safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "utils/result.h"

namespace lorvo::system {

// About five minutes at 48 kHz, or several long dictations at 16 kHz.
constexpr size_t kKeptRecordingBytes = 64u << 20;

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

// The range of a kept recording; "Recording {id} is no longer held" when it
// is not kept (any more), "Samples {start} to {end} lie outside recording
// {id}" for a range that does not fit it.
Result<RecordingRange> last_recording_range(uint64_t id, size_t start, size_t end);
// The whole recording, as above.
Result<RecordingRange> last_recording_whole(uint64_t id);

}  // namespace lorvo::system
