// How the interface cuts a long recording for upload, counted in the
// capture's samples: a recording of up to 60 s goes whole; a longer one goes
// as 60 s segments, a new one beginning every 55 s (5 s heard by both), the
// last one ending with the recording. Each segment is reduced to 16 kHz on
// its own. The interface's segmentation (features/transcription/segments.ts)
// uses the same lengths; a change to one is a change to both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace lorvo::system::stt {

inline constexpr uint32_t kUploadSegmentSeconds = 60;
inline constexpr uint32_t kUploadSegmentOverlapSeconds = 5;

struct UploadSegmentPlan {
  size_t length;  // capture samples of a whole segment
  size_t step;    // capture samples from one segment's start to the next's
};

// A rate of 0 (samples taken as they are, with no known rate) gives one
// segment of any length.
constexpr UploadSegmentPlan upload_segment_plan(uint32_t capture_rate) {
  if (capture_rate == 0)
    return {std::numeric_limits<size_t>::max(), std::numeric_limits<size_t>::max()};
  return {size_t{capture_rate} * kUploadSegmentSeconds,
          size_t{capture_rate} * (kUploadSegmentSeconds - kUploadSegmentOverlapSeconds)};
}

}  // namespace lorvo::system::stt
