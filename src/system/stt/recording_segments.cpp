/*
 * Spreads one recording over its overlapping upload segments. take() opens the segments that begin
 * within a block, then offers the block to every segment, and each picks out its own part by
 * capture index. The lookups ask the segments in order of their start, and the first match
 * answers.
 */
#include "system/stt/recording_segments.h"

namespace lorvo::system::stt {

RecordingSegments::RecordingSegments(uint32_t capture_rate, int complexity)
    : capture_rate_(capture_rate),
      complexity_(complexity),
      plan_(upload_segment_plan(capture_rate)),
      next_start_(plan_.step) {
  segments_.emplace_back(capture_rate_, 0, plan_.length, complexity_);
}

void RecordingSegments::take(std::span<const float> block) {
  // At 48 kHz the second segment starts at sample 2,640,000, so a 480-sample block from 2,639,900
  // opens it and gives it 380 samples, while the first takes all 480.
  const size_t end = captured_ + block.size();
  // A segment begins with the block that holds its first sample; with a
  // rate of 0 the next start is the largest count and never reached.
  for (; next_start_ < end; next_start_ += plan_.step)
    segments_.emplace_back(capture_rate_, next_start_, plan_.length, complexity_);
  for (SegmentEncoder& segment : segments_) segment.take(block, captured_);
  // Moved on only now, because the segments need the index of the block's first sample.
  captured_ = end;
}

void RecordingSegments::finish() {
  for (SegmentEncoder& segment : segments_) segment.finish();
}

std::string RecordingSegments::failure() const {
  for (const SegmentEncoder& segment : segments_)
    if (!segment.failure().empty()) return segment.failure();
  return {};
}

std::optional<std::string> RecordingSegments::stream_for(std::string_view pcm,
                                                         uint32_t serial) const {
  for (const SegmentEncoder& segment : segments_)
    if (auto stream = segment.stream_for(pcm, serial)) return stream;
  return std::nullopt;
}

std::optional<std::string> RecordingSegments::stream_for_range(size_t start, size_t end,
                                                               uint32_t serial) const {
  for (const SegmentEncoder& segment : segments_)
    if (auto stream = segment.stream_for_range(start, end, serial)) return stream;
  return std::nullopt;
}

}  // namespace lorvo::system::stt
