// Speech to Ogg Opus before upload: mono Opus at the recording's rate (16 or
// 48 kHz), general-audio mode with the signal marked as voice, 24 kb/s, 20 ms
// frames; the tail is
// encoded in the largest 10, 5 or 2.5 ms frames that still fit, and a rest
// shorter than 2.5 ms is padded with silence to one 2.5 ms frame. The frames
// cover the recording followed by the encoder's look-ahead in silence, so the
// last samples of speech leave the encoder too.
//
// The packets are written as an RFC 7845 stream: identification and comment
// headers on pages of their own, then audio pages whose granule positions
// count the 48 kHz samples decoded up to their end (pre-skip included). The
// last page ends the stream; its granule position trims the padding, so a
// decoder returns exactly the input length.
//
// The recording is cut into 5 s segments encoded side by side on worker
// threads, each by an encoder of its own that first hears the 500 ms before
// its segment, so the seams decode without a click. The complexity is the one
// chosen for speech to a recogniser at this rate: marked as voice, complexity
// 0 gives a stream within about 1 % of complexity 10's size at a quarter of
// its CPU time (bench/stt_encode_bench compares size and decoded signal).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "utils/result.h"

struct OpusEncoder;

namespace lorvo::system::stt {

inline constexpr int kOpusBitrate = 24000;
inline constexpr int kOpusComplexity = 0;
// Frames of one encoder segment (5 s of 20 ms frames), and the frames of
// audio before it that its encoder hears first (500 ms).
inline constexpr size_t kOpusSegmentFrames = 250;
inline constexpr size_t kOpusWarmUpFrames = 25;
inline constexpr size_t kOpusMaxPacketBytes = 4000;

struct OpusEncoderDeleter {
  void operator()(OpusEncoder* e) const;
};
using OpusEncoderPtr = std::unique_ptr<OpusEncoder, OpusEncoderDeleter>;

// A mono encoder with this stream's settings; fails with the encoder's
// message for a rate Opus does not take.
Result<OpusEncoderPtr> make_opus_encoder(int sample_rate, int complexity);
// How many samples (at the encoder's rate) the encoder holds back.
Result<int> opus_lookahead(OpusEncoder* encoder);

// The encoded packets of one recording, one per frame of
// opus_frame_plan(sample_count + lookahead, sample_rate).
struct OpusPackets {
  std::vector<std::string> packets;
  std::vector<int> plan;
  size_t sample_count = 0;
  int sample_rate = 0;
  int lookahead = 0;
};

// The Ogg stream (headers, audio pages, granule positions) around the packets.
std::string ogg_opus_stream(const OpusPackets& packets, uint32_t serial);
// A fresh stream serial number.
uint32_t random_ogg_serial();

// The frame sizes (in samples at `sample_rate`) the encoder uses for
// `sample_count` samples, in order.
std::vector<int> opus_frame_plan(size_t sample_count, int sample_rate);

// Fails with the encoder's message when the rate is not one Opus accepts or
// the encoder refuses a frame.
Result<std::string> encode_ogg_opus(const std::vector<int16_t>& samples, int sample_rate);
// The same at another encoder complexity (0 to 10), for comparisons.
Result<std::string> encode_ogg_opus(const std::vector<int16_t>& samples, int sample_rate,
                                    int complexity);
// The same with a given stream serial number: the bytes then depend on the
// samples alone.
Result<std::string> encode_ogg_opus(const std::vector<int16_t>& samples, int sample_rate,
                                    int complexity, uint32_t serial);

// The CRC-32 of Ogg pages (polynomial 0x04C11DB7, no reflection, initial 0).
uint32_t ogg_crc(const uint8_t* data, size_t size);

}  // namespace lorvo::system::stt
