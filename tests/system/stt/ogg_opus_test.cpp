/*
 * Checks the Ogg Opus encoder from the outside. Most tests encode a generated tone, then decode or
 * inspect the result and compare its lengths, packets and page positions with values worked out
 * independently. Opus in Ogg counts time at 48 kHz whatever the input rate, so expected values are
 * scaled by 48000 / rate throughout. The frame plan and the page checksum are also tested alone,
 * since the stream checks build on the plan.
 */
#include "system/stt/ogg_opus.h"

#include <gtest/gtest.h>
#include <opus.h>


#include <cmath>

#include "fakes/ogg_inspect.h"

using namespace lorvo::system::stt;
using lorvo::fakes::inspect_ogg_opus;

namespace {

// A 440 Hz sine at about a quarter of full scale, so nothing clips. A count of 0 gives an empty
// recording, which the stream test uses.
std::vector<int16_t> tone(size_t count, int rate) {
  std::vector<int16_t> out(count);
  for (size_t i = 0; i < count; ++i)
    out[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * i / rate));
  return out;
}

// Asks libopus for the delay instead of fixing a number, then converts it to the 48 kHz units of
// the pre-skip field. The delay depends on the application mode as well as the rate, so the mode
// here has to match the encoder under test.
int lookahead_48k(int rate) {
  int error = 0;
  OpusEncoder* e = opus_encoder_create(rate, 1, OPUS_APPLICATION_AUDIO, &error);
  opus_int32 lookahead = 0;
  opus_encoder_ctl(e, OPUS_GET_LOOKAHEAD(&lookahead));
  opus_encoder_destroy(e);
  return lookahead * (48000 / rate);
}


// Signal to error, in dB, of the decoded 48 kHz samples against the 16 kHz
// input over input samples [from, to).
double snr_db(const std::vector<int16_t>& input, const std::vector<float>& decoded, size_t from,
              size_t to) {
  double signal = 0, noise = 0;
  for (size_t i = from; i < to; ++i) {
    // Input sample i sits at decoded sample 3 * i, as 48 kHz is three times 16 kHz. Dividing by
    // 32768 brings the input to the decoder's range of -1 to 1.
    double x = input[i] / 32768.0, y = decoded[3 * i];
    signal += x * x;
    noise += (x - y) * (x - y);
  }
  // 0 dB means the error is as strong as the signal; 10 dB means it has a tenth of the power.
  return 10 * std::log10(signal / noise);
}

}  // namespace

TEST(OggOpus, the_seams_between_encoder_segments_decode_as_well_as_the_rest) {
  constexpr int kRate = 16000;
  auto input = tone(kRate * 12, kRate);
  auto encoded = encode_ogg_opus(input, kRate);
  ASSERT_TRUE(encoded) << encoded.error();
  auto decoded = lorvo::fakes::decode_ogg_opus_48k(*encoded);
  // The comparison is sample by sample, so a stream that is not trimmed to the exact length would
  // make the ratios below meaningless.
  ASSERT_EQ(decoded.size(), input.size() * 3);
  // 40 ms around each seam (5 s and 10 s) against 40 ms well inside a
  // segment. A fresh encoder without the warm-up decodes to about 1 dB there.
  const size_t window = kRate / 25;
  // A speech coder renders a pure tone roughly (about 17 dB), a broken
  // stream not at all (below 0 dB).
  double inside = snr_db(input, decoded, kRate * 7, kRate * 7 + window);
  // The reference must itself be good, because the seams are judged relative to it: with 17 dB
  // inside, each seam needs more than 11 dB.
  EXPECT_GT(inside, 10.0);
  for (size_t seam : {size_t{kRate * 5}, size_t{kRate * 10}})
    EXPECT_GT(snr_db(input, decoded, seam - window / 2, seam + window / 2), inside - 6.0) << seam;
}

// Full frames last 20 ms, and the tail is filled with 10, 5 and 2.5 ms frames. In the last case
// 719 samples are left: 480 leaves 239, too few for a 240 frame, so 120 follows and a padded 120
// takes the final 119. An empty input still gets one shortest frame.
TEST(OggOpus, the_frame_plan_ends_in_the_largest_tail_frames_that_fit) {
  struct Case {
    size_t samples;
    int rate;
    std::vector<int> plan;
  } cases[] = {
      {960, 16000, {320, 320, 320}},
      {960 + 160 + 80 + 40 + 7, 16000, {320, 320, 320, 160, 80, 40, 40}},
      {320 + 39, 16000, {320, 40}},
      {320 + 40, 16000, {320, 40}},
      {120, 16000, {80, 40}},
      {0, 16000, {40}},
      {1, 16000, {40}},
      {960 * 2 + 480 + 1, 48000, {960, 960, 480, 120}},
      {960 + 719, 48000, {960, 480, 120, 120}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(opus_frame_plan(c.samples, c.rate), c.plan) << c.samples << "@" << c.rate;
}

TEST(OggOpus, the_stream_decodes_to_the_input_length_with_its_packets_in_the_plan) {
  struct Case {
    size_t samples;
    int rate;
  } cases[] = {{16000 + 123, 16000}, {48000 * 2 + 7, 48000}, {320, 16000}, {1, 48000}, {0, 16000},
               // Several encoder segments of 5 s, the last one short.
               {16000 * 11 + 123, 16000}, {48000 * 10 + 960 * 3, 48000}};
  for (const auto& c : cases) {
    const int scale = 48000 / c.rate;
    auto encoded = encode_ogg_opus(tone(c.samples, c.rate), c.rate);
    ASSERT_TRUE(encoded) << encoded.error();
    auto report = inspect_ogg_opus(*encoded);
    ASSERT_TRUE(report.valid) << report.error;
    EXPECT_EQ(report.channels, 1);
    EXPECT_EQ(report.input_rate, static_cast<uint32_t>(c.rate));
    EXPECT_EQ(report.pre_skip, lookahead_48k(c.rate));
    EXPECT_EQ(report.vendor, opus_get_version_string());
    EXPECT_EQ(report.pcm_total_48k, static_cast<int64_t>(c.samples) * scale);
    EXPECT_EQ(report.decoded_48k, static_cast<int64_t>(c.samples) * scale);

    // The plan covers the recording and the encoder's look-ahead after it.
    std::vector<int> expected;
    // The plan works in input samples, so the pre-skip is scaled down first. With a look-ahead of
    // 104 samples, 320 samples at 16 kHz become 424, planned as 320, 80 and 40.
    for (int size : opus_frame_plan(c.samples + report.pre_skip / scale, c.rate))
      expected.push_back(size * scale);
    EXPECT_EQ(report.packet_durations_48k, expected);

    // Headers on pages of their own at granule 0; audio pages count the 48 kHz
    // samples decoded so far; only the first page begins and only the last
    // ends the stream, whose granule trims the padding.
    ASSERT_GE(report.page_granules.size(), 3u);
    EXPECT_EQ(report.page_granules[0], 0);
    EXPECT_EQ(report.page_granules[1], 0);
    EXPECT_TRUE(report.page_bos[0]);
    for (size_t i = 1; i < report.page_bos.size(); ++i) EXPECT_FALSE(report.page_bos[i]);
    for (size_t i = 0; i + 1 < report.page_eos.size(); ++i) EXPECT_FALSE(report.page_eos[i]);
    EXPECT_TRUE(report.page_eos.back());
    int64_t decoded = 0;
    size_t packet = 0;
    // Pages 0 and 1 hold the headers. The packet index runs on across pages, so it must end at the
    // packet count.
    for (size_t page = 2; page < report.page_granules.size(); ++page) {
      for (int k = 0; k < report.page_packets[page]; ++k)
        decoded += report.packet_durations_48k.at(packet++);
      // The last page is left out because its granule stops before the padding.
      if (page + 1 < report.page_granules.size()) {
        EXPECT_EQ(report.page_granules[page], decoded) << "page " << page;
      }
    }
    EXPECT_EQ(packet, report.packet_durations_48k.size());
    EXPECT_LE(report.page_granules.back(), decoded);
    // The granule includes the pre-skip. For 320 samples at 16 kHz and a pre-skip of 312 it is 960
    // + 312 = 1272, while the packets decode to 1320.
    EXPECT_EQ(report.page_granules.back(),
              report.pre_skip + static_cast<int64_t>(c.samples) * scale);
  }
}

TEST(OggOpus, two_encodings_differ_only_in_their_stream_serial) {
  auto samples = tone(4000, 16000);
  auto a = encode_ogg_opus(samples, 16000), b = encode_ogg_opus(samples, 16000);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->size(), b->size());
  // Bytes 14 to 17 of an Ogg page header hold the serial number. The page checksum covers them, so
  // it changes along with the serial.
  EXPECT_NE(a->substr(14, 4), b->substr(14, 4)) << "the serial number is random";
}

TEST(OggOpus, refuses_a_rate_the_encoder_is_not_set_up_for) {
  auto r = encode_ogg_opus(tone(100, 44100), 44100);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("44100"), std::string::npos);
}

TEST(OggOpus, page_checksums_use_the_ogg_polynomial) {
  const uint8_t data[] = {'O', 'g', 'g', 'S'};
  EXPECT_EQ(ogg_crc(data, sizeof data), 0x5FB0A94Fu);
  // The checksum starts at zero and has no final inversion, so empty input gives 0, and a null
  // pointer is accepted with size 0.
  EXPECT_EQ(ogg_crc(nullptr, 0), 0u);
}

TEST(OggOpus, page_checksums_of_any_length_and_alignment_match_the_bytewise_definition) {
  std::vector<uint8_t> data(5000);
  uint32_t state = 12345;
  // A fixed seed makes each run use the same bytes. The shift drops the low bits of the generator,
  // which repeat after short periods.
  for (auto& b : data) b = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 16);
  auto bytewise = [](const uint8_t* p, size_t size) {
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
      crc ^= uint32_t{p[i]} << 24;
      for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
  };
  // Odd offsets and sizes on either side of 8 and 16 exercise the edges of code that takes several
  // bytes at a time. Offset 7 with size 4993 ends exactly at the buffer's last byte.
  for (size_t offset : {0, 1, 3, 7})
    for (size_t size : {0, 1, 7, 8, 9, 15, 16, 17, 255, 4096, 4993})
      EXPECT_EQ(ogg_crc(data.data() + offset, size), bytewise(data.data() + offset, size))
          << "offset " << offset << ", size " << size;
}
