// One upload segment of a recording, encoded while it is being made: the
// capture samples from the segment's start, reduced to 16 kHz 16-bit by a
// converter of its own and encoded by a packet stream of its own, exactly as
// the upload would convert and encode the segment alone. Once the segment
// has all its samples (or the recording ends) its stream is finished and
// its encoders are let go; the PCM stays to check an upload against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "system/stt/ogg_opus.h"
#include "system/stt/opus_packet_stream.h"
#include "system/stt/upload_pcm16.h"

namespace lorvo::system::stt {

class SegmentEncoder {
 public:
  // The capture samples [start, start + length) at `capture_rate`.
  SegmentEncoder(uint32_t capture_rate, size_t start, size_t length, int complexity);

  // Takes the part of `block` that falls in the segment; `at` is the
  // capture index of the block's first sample. Blocks come in order.
  void take(std::span<const float> block, size_t at);
  // The recording has ended: the segment ends where it stopped.
  void finish();

  // Why encoding failed; empty when it did not.
  const std::string& failure() const { return failure_; }

  // The segment's stream with `serial` when `pcm` (little-endian 16-bit at
  // 16 kHz) is exactly the segment's PCM; nothing before the segment is
  // finished or when its encoding failed.
  std::optional<std::string> stream_for(std::string_view pcm, uint32_t serial) const;
  // The segment's stream with `serial` when the segment is exactly the
  // capture samples [start, end), under the same conditions. Its PCM is
  // what the upload would make of those samples, so nothing is compared.
  std::optional<std::string> stream_for_range(size_t start, size_t end, uint32_t serial) const;

 private:
  void encode_pending();
  void close();

  size_t start_;
  size_t length_;
  size_t taken_ = 0;
  bool finished_ = false;
  UploadPcm16 converter_;
  std::vector<int16_t> pcm_;
  std::optional<OpusPacketStream> stream_;
  std::optional<OpusPackets> packets_;
  std::string failure_;
};

}  // namespace lorvo::system::stt
