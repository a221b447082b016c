// Every upload segment of one recording, encoded as the capture delivers its
// samples: the first segment starts with the recording and a new one begins
// every 55 s of capture (upload_segments.h), each encoded from its own start
// as a fresh encode of it would be. A recording of up to 60 s is its first
// segment, so its whole upload is served the same way. No thread of its own:
// the recording's encoder calls it from its worker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "system/stt/ogg_opus.h"
#include "system/stt/segment_encoder.h"
#include "system/stt/upload_segments.h"

namespace lorvo::system::stt {

class RecordingSegments {
 public:
  explicit RecordingSegments(uint32_t capture_rate, int complexity = kOpusComplexity);

  // The next capture samples.
  void take(std::span<const float> block);
  // The recording has ended: every segment still open ends with it.
  void finish();

  // Why a segment's encoding failed; empty when none did.
  std::string failure() const;
  // Capture samples taken so far.
  size_t captured() const { return captured_; }

  // The stream of the segment whose PCM `pcm` is, with `serial`; nothing
  // when no segment's PCM is exactly `pcm` or that segment is still open.
  // A segment's stream depends on its PCM alone, so when two segments hold
  // the same PCM either one serves it.
  std::optional<std::string> stream_for(std::string_view pcm, uint32_t serial) const;
  // The stream of the segment that is exactly the capture samples
  // [start, end), with `serial`; nothing when no finished segment is.
  std::optional<std::string> stream_for_range(size_t start, size_t end, uint32_t serial) const;

 private:
  uint32_t capture_rate_;
  int complexity_;
  UploadSegmentPlan plan_;
  size_t captured_ = 0;
  size_t next_start_;
  std::vector<SegmentEncoder> segments_;
};

}  // namespace lorvo::system::stt
