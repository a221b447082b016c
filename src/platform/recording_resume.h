// Where a reader of a recording resumes. A reader holds the first `offset`
// samples of the recording `id`; the recording in hand is `recording_id` with
// `recorded` samples. It resumes at its offset only when both are the same
// recording and the offset lies within it; any other recording, or an offset
// past its end, starts over at 0, so samples of two recordings never join.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lorvo::platform::audio {

constexpr size_t resume_offset(uint64_t recording_id, size_t recorded, uint64_t id, size_t offset) {
  if (recording_id == 0 || id != recording_id || offset > recorded) return 0;
  return offset;
}

}  // namespace lorvo::platform::audio
