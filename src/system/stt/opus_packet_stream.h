// The Opus packets of a recording encoded while it is still being made, the
// same packets encode_ogg_opus writes for the finished recording: the same
// frame plan, and for every 5 s segment an encoder of its own that first
// hears the 500 ms before it. While samples arrive, every 20 ms frame that
// lies wholly within them is final and is encoded at once; the frames that
// reach into the look-ahead's silence, and the shorter tail frames, wait for
// the recording's end.
#pragma once

#include <cstdint>
#include <vector>

#include "system/stt/ogg_opus.h"
#include "utils/result.h"

namespace lorvo::system::stt {

class OpusPacketStream {
 public:
  // Fails with the encoder's message for a rate Opus does not take.
  static Result<OpusPacketStream> create(int sample_rate, int complexity = kOpusComplexity);

  // Encodes the frames that lie wholly within `samples`, the recording so
  // far (each call passes everything from its start).
  Status advance(const std::vector<int16_t>& samples);
  // `samples` is the whole recording: encodes the rest of the plan and hands
  // back every packet. The stream is spent afterwards.
  Result<OpusPackets> finish(const std::vector<int16_t>& samples);

  size_t encoded_frames() const { return encoded_; }

 private:
  OpusPacketStream(int sample_rate, int complexity, int lookahead);
  Status encode_frame(const std::vector<int16_t>& samples, size_t offset, int size);

  int sample_rate_;
  int complexity_;
  int lookahead_;
  size_t encoded_ = 0;      // frames of the plan encoded so far
  OpusEncoderPtr current_;  // the encoder of the frame's segment
  OpusEncoderPtr next_;     // the next segment's, hearing its warm-up
  std::vector<int16_t> frame_;
  std::vector<unsigned char> packet_;
  std::vector<std::string> packets_;
};

}  // namespace lorvo::system::stt
