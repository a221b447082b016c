/*
 * Turns a growing buffer of 16-bit samples into Opus packets, frame by frame. advance() encodes
 * the whole 20 ms frames and finish() the rest of the plan, both through encode_frame(), which
 * changes encoders at segment boundaries. encoded_ ties them together: it gives the next frame's
 * offset and its place in the segment, so it grows only after a frame has been encoded. finish()
 * must come last, since it gives away the packets and lets the encoders go.
 */
#include "system/stt/opus_packet_stream.h"

#include <opus.h>

#include <algorithm>

namespace lorvo::system::stt {

Result<OpusPacketStream> OpusPacketStream::create(int sample_rate, int complexity) {
  // The probe encoder is dropped on return; it shows that the settings work and supplies the
  // look-ahead that finish() adds to the plan.
  auto probe = make_opus_encoder(sample_rate, complexity);
  if (!probe) return fail(probe.error());
  auto lookahead = opus_lookahead(probe->get());
  if (!lookahead) return fail(lookahead.error());
  return OpusPacketStream(sample_rate, complexity, *lookahead);
}

OpusPacketStream::OpusPacketStream(int sample_rate, int complexity, int lookahead)
    : sample_rate_(sample_rate),
      complexity_(complexity),
      lookahead_(lookahead),
      packet_(kOpusMaxPacketBytes) {}

Status OpusPacketStream::encode_frame(const std::vector<int16_t>& samples, size_t offset,
                                      int size) {
  const size_t index = encoded_;
  const size_t position = index % kOpusSegmentFrames;
  if (index == 0 || position == 0) {
    if (index == 0) {
      auto made = make_opus_encoder(sample_rate_, complexity_);
      if (!made) return fail(made.error());
      current_ = std::move(*made);
    } else {
      // The encoder that has been listening takes over with its warm-up behind it, and next_ is
      // null again until the next warm-up, which the loop below relies on.
      current_ = std::move(next_);
    }
  }
  if (position == kOpusSegmentFrames - kOpusWarmUpFrames) {
    auto made = make_opus_encoder(sample_rate_, complexity_);
    if (!made) return fail(made.error());
    next_ = std::move(*made);
  }
  // Zeros first, so that whatever the samples do not cover is silence: with 1000 samples, a
  // 320-sample frame at offset 960 gets 40 samples and 280 zeros.
  frame_.assign(static_cast<size_t>(size), 0);
  if (offset < samples.size()) {
    size_t take = std::min(static_cast<size_t>(size), samples.size() - offset);
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(offset), take, frame_.begin());
  }
  for (OpusEncoder* encoder : {current_.get(), next_.get()}) {
    if (!encoder) continue;
    opus_int32 bytes = opus_encode(encoder, frame_.data(), size, packet_.data(),
                                   static_cast<opus_int32>(packet_.size()));
    if (bytes < 0) return fail(std::string(opus_strerror(bytes)));
    // The next segment's encoder only listens: its packets are dropped.
    if (encoder == current_.get())
      packets_.emplace_back(reinterpret_cast<const char*>(packet_.data()),
                            static_cast<size_t>(bytes));
  }
  ++encoded_;
  return {};
}

Status OpusPacketStream::advance(const std::vector<int16_t>& samples) {
  const auto frame = static_cast<size_t>(sample_rate_ / 50);
  // At 16 kHz a frame is 320 samples, so 1000 samples give three frames and the last 40 wait for a
  // later call.
  while ((encoded_ + 1) * frame <= samples.size())
    if (auto done = encode_frame(samples, encoded_ * frame, static_cast<int>(frame)); !done)
      return done;
  return {};
}

Result<OpusPackets> OpusPacketStream::finish(const std::vector<int16_t>& samples) {
  OpusPackets out;
  out.plan = opus_frame_plan(samples.size() + static_cast<size_t>(lookahead_), sample_rate_);
  out.sample_count = samples.size();
  out.sample_rate = sample_rate_;
  out.lookahead = lookahead_;
  // Every frame encoded so far was a whole 20 ms frame inside the samples,
  // so it opens this plan too.
  size_t offset = encoded_ * static_cast<size_t>(sample_rate_ / 50);
  for (size_t i = encoded_; i < out.plan.size(); ++i) {
    if (auto done = encode_frame(samples, offset, out.plan[i]); !done) return fail(done.error());
    offset += static_cast<size_t>(out.plan[i]);
  }
  out.packets = std::move(packets_);
  current_.reset();
  next_.reset();
  return out;
}

}  // namespace lorvo::system::stt
