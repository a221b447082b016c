/*
 * Cuts one segment out of the capture blocks, converts it into pcm_ and encodes it as it grows.
 * take() closes the segment when it is full and finish() when the recording ends first; only then
 * does packets_ exist for the lookups. A failure is kept in failure_ and stops the encoding, while
 * the conversion goes on.
 */
#include "system/stt/segment_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "system/stt/upload_segments.h"

namespace lorvo::system::stt {

SegmentEncoder::SegmentEncoder(uint32_t capture_rate, size_t start, size_t length, int complexity)
    : start_(start), length_(length), converter_(capture_rate) {
  pcm_.reserve(size_t{kUploadRate} * kUploadSegmentSeconds);
  auto stream = OpusPacketStream::create(static_cast<int>(kUploadRate), complexity);
  if (stream)
    stream_.emplace(std::move(*stream));
  else
    failure_ = stream.error();
}

void SegmentEncoder::take(std::span<const float> block, size_t at) {
  if (finished_) return;
  // For a segment starting at 1000, a block of 300 samples at 900 is used from 1000 on: 100
  // samples are skipped and 200 taken.
  const size_t from = std::max(at, start_ + taken_);
  if (from >= at + block.size()) return;
  const size_t count = std::min(at + block.size() - from, length_ - taken_);
  converter_.push(block.subspan(from - at, count), pcm_);
  taken_ += count;
  if (taken_ == length_) return close();
  encode_pending();
}

void SegmentEncoder::finish() {
  if (!finished_) close();
}

void SegmentEncoder::encode_pending() {
  // Must come first, as stream_ is empty when its creation failed.
  if (!failure_.empty()) return;
  if (auto advanced = stream_->advance(pcm_); !advanced) failure_ = advanced.error();
}

void SegmentEncoder::close() {
  finished_ = true;
  // The converter may still hold back samples, which must be in pcm_ before the stream encodes its
  // tail.
  converter_.finish(pcm_);
  if (!failure_.empty()) return;
  auto packets = stream_->finish(pcm_);
  stream_.reset();
  if (!packets) {
    // An empty failure_ means success, so a failure without a message gets one.
    failure_ = packets.error().empty() ? std::string("encoder failure") : packets.error();
    return;
  }
  packets_ = std::move(*packets);
}

std::optional<std::string> SegmentEncoder::stream_for(std::string_view pcm, uint32_t serial) const {
  if (!packets_ || pcm.size() != pcm_.size() * sizeof(int16_t)) return std::nullopt;
  // Little-endian, as the host keeps them.
  static_assert(std::endian::native == std::endian::little);
  if (!pcm.empty() && std::memcmp(pcm.data(), pcm_.data(), pcm.size()) != 0) return std::nullopt;
  return ogg_opus_stream(*packets_, serial);
}

std::optional<std::string> SegmentEncoder::stream_for_range(size_t start, size_t end,
                                                            uint32_t serial) const {
  // Compares with the samples really taken, so a segment cut short by the recording's end matches
  // its true range.
  if (!packets_ || start != start_ || end != start_ + taken_) return std::nullopt;
  return ogg_opus_stream(*packets_, serial);
}

}  // namespace lorvo::system::stt
