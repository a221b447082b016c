// The stream encoded while recording against the one the upload encodes from
// the finished PCM: byte for byte the same for recordings of every length
// and rate, however the capture cut the samples into blocks, and for each
// segment the interface cuts a long recording into, whether the upload
// brings the segment's PCM or names its range; and never used for PCM or a
// range that is not exactly what was recorded or one of those segments.
#include "system/stt/recording_encoder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <random>

#include "fakes/ogg_inspect.h"
#include "system/stt/ogg_opus.h"
#include "system/stt/upload_pcm16.h"

using namespace lorvo::system::stt;

namespace {

// Speech-like test audio: a voiced tone with a moving pitch, syllable-rate
// loudness and a little noise, with pauses.
std::vector<float> speech_like(size_t count, uint32_t rate, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  std::vector<float> out(count);
  double phase = 0;
  for (size_t i = 0; i < count; ++i) {
    double t = static_cast<double>(i) / rate;
    double pitch = 140 + 40 * std::sin(2 * M_PI * 0.7 * t);
    phase += 2 * M_PI * pitch / rate;
    double envelope = std::max(0.0, std::sin(2 * M_PI * 3.1 * t)) * (std::fmod(t, 4.0) < 3.2);
    out[i] = static_cast<float>(0.4 * envelope * (std::sin(phase) + 0.3 * std::sin(3 * phase))) +
             noise(rng);
  }
  return out;
}

// Feeds `samples` in blocks of irregular sizes, as a capture delivers them.
void feed(RecordingEncoder& encoder, const std::vector<float>& samples, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<size_t> block(1, 4800);
  for (size_t at = 0; at < samples.size();) {
    size_t n = std::min(block(rng), samples.size() - at);
    encoder.take(std::span<const float>(samples).subspan(at, n));
    at += n;
  }
  encoder.end();
}

std::string as_bytes(const std::vector<int16_t>& pcm) {
  return {reinterpret_cast<const char*>(pcm.data()), pcm.size() * sizeof(int16_t)};
}

constexpr uint32_t kSerial = 0x5eed1234;

// The 16-bit samples the interface uploads for the capture samples
// [start, end): the window cut from the capture, then reduced to 16 kHz.
std::vector<int16_t> window_pcm(const std::vector<float>& samples, uint32_t rate, size_t start,
                                size_t end) {
  return upload_pcm16(std::span<const float>(samples).subspan(start, end - start), rate);
}

nlohmann::json golden(const char* name) {
  std::ifstream file(std::string(LORVO_TEST_SOURCE_DIR) +
                     "/../web/src/features/transcription/golden/" + name);
  EXPECT_TRUE(file.good()) << name;
  return nlohmann::json::parse(file);
}

// `stream` is exactly the one a fresh encode of `pcm` writes.
void expect_fresh_encode_bytes(const std::optional<std::string>& stream,
                               const std::vector<int16_t>& pcm) {
  ASSERT_TRUE(stream.has_value());
  auto expected = encode_ogg_opus(pcm, static_cast<int>(kUploadRate), kOpusComplexity, kSerial);
  ASSERT_TRUE(expected) << expected.error();
  ASSERT_EQ(stream->size(), expected->size());
  EXPECT_TRUE(*stream == *expected);
}

// `encoder` holds, for `pcm`, exactly the stream a fresh encode of it writes.
void expect_fresh_encode_bytes(RecordingEncoder& encoder, const std::vector<int16_t>& pcm) {
  expect_fresh_encode_bytes(encoder.stream_for(as_bytes(pcm), kUploadRate, kSerial), pcm);
}

}  // namespace

TEST(RecordingEncoder, the_stream_is_the_one_the_upload_would_encode_from_the_same_pcm) {
  struct Case {
    const char* name;
    uint32_t rate;
    size_t samples;
  };
  const Case cases[] = {
      {"a minute at 48 kHz", 48000, 48000 * 60},
      {"an odd length at 16 kHz", 16000, 16000 * 7 + 123},
      {"44.1 kHz, interpolated", 44100, 44100 * 12 + 7},
      // The 10/5/2.5 ms tail frames straddle the first segment's end.
      {"tail frames across a segment seam", 16000, 16000 * 5 - 80 - 40},
      {"a 5 s segment exactly", 16000, 16000 * 5},
      {"shorter than a frame", 48000, 100},
      {"one sample", 16000, 1},
      {"nothing", 16000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto samples = speech_like(c.samples, c.rate, static_cast<uint32_t>(c.samples));
    RecordingEncoder encoder(c.rate);
    feed(encoder, samples, c.rate);
    auto pcm = upload_pcm16(samples, c.rate);
    ASSERT_NO_FATAL_FAILURE(expect_fresh_encode_bytes(encoder, pcm));
    auto stream = encoder.stream_for(as_bytes(pcm), kUploadRate, kSerial);
    EXPECT_EQ(lorvo::fakes::decode_ogg_opus_48k(*stream).size(), pcm.size() * 3);
    // Named by its capture samples instead, the recording gets the same
    // stream.
    EXPECT_TRUE(encoder.stream_for_range(0, c.samples, kSerial) == stream);
  }
}

TEST(RecordingEncoder, pcm_other_than_the_recorded_is_never_served_and_a_retry_is) {
  auto samples = speech_like(48000 * 3 + 5, 48000, 7);
  RecordingEncoder encoder(48000);
  feed(encoder, samples, 3);
  const std::string pcm = as_bytes(upload_pcm16(samples, 48000));

  std::string edited = pcm;
  edited[pcm.size() / 2] ^= 1;
  std::string longer = pcm + std::string(2, '\0');
  struct Case {
    const char* name;
    std::string body;
    uint32_t rate;
  };
  const Case refused[] = {
      {"one sample changed", edited, kUploadRate},
      {"the first half", pcm.substr(0, pcm.size() / 2), kUploadRate},
      {"a sample more", longer, kUploadRate},
      {"the recording at another rate", pcm, 48000},
      {"nothing", std::string(), kUploadRate},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(encoder.stream_for(c.body, c.rate, kSerial).has_value());
  }
  // A second upload of the same audio gets the same stream again.
  auto first = encoder.stream_for(pcm, kUploadRate, kSerial);
  auto again = encoder.stream_for(pcm, kUploadRate, kSerial);
  ASSERT_TRUE(first && again);
  EXPECT_TRUE(*first == *again);
  // Each upload gets a serial of its own; the audio is the same.
  auto fresh = encoder.stream_for(pcm, kUploadRate);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(lorvo::fakes::decode_ogg_opus_48k(*fresh), lorvo::fakes::decode_ogg_opus_48k(*first));
}

// Around the 60 s boundary and past it: each segment the interface uploads
// gets the stream a fresh encode of that segment alone writes, at every kind
// of capture rate (16 kHz as it is, 48 kHz reduced in blocks, 44.1 kHz
// interpolated, where a segment's last sample is its own, not the next one's
// neighbour). The fixture holds the windows the interface's segmentation
// cuts (its test holds it to them).
TEST(RecordingEncoder, each_upload_segment_gets_the_stream_a_fresh_encode_of_it_writes) {
  auto fixture = golden("upload_segments.json");
  ASSERT_GE(fixture["cases"].size(), 5u);
  for (const auto& c : fixture["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const auto rate = c["rate"].get<uint32_t>();
    const auto count = c["samples"].get<size_t>();
    auto samples = speech_like(count, rate, static_cast<uint32_t>(count));
    RecordingEncoder encoder(rate);
    feed(encoder, samples, rate);
    for (const auto& window : c["windows"]) {
      const auto start = window[0].get<size_t>();
      const auto end = window[1].get<size_t>();
      SCOPED_TRACE(start);
      auto pcm = window_pcm(samples, rate, start, end);
      expect_fresh_encode_bytes(encoder, pcm);
      expect_fresh_encode_bytes(encoder.stream_for_range(start, end, kSerial), pcm);
    }
  }
}

// PCM that is no segment of a long recording, however close to one, gets no
// stream and is left to the upload's own encode.
TEST(RecordingEncoder, pcm_that_is_no_upload_segment_is_never_served) {
  constexpr uint32_t kRate = 16000;
  auto samples = speech_like(kRate * 61, kRate, 11);
  RecordingEncoder encoder(kRate);
  feed(encoder, samples, 5);
  const std::string whole = as_bytes(upload_pcm16(samples, kRate));
  const std::string first = as_bytes(window_pcm(samples, kRate, 0, kRate * 60));
  const std::string second = as_bytes(window_pcm(samples, kRate, kRate * 55, samples.size()));
  std::string edited = second;
  edited[edited.size() - 1] ^= 1;
  const size_t step = size_t{kRate} * 55 * 2;  // bytes to the second segment's start
  struct Case {
    const char* name;
    std::string body;
  };
  const Case refused[] = {
      {"the whole recording, never sent whole", whole},
      {"the first segment less its last sample", first.substr(0, first.size() - 2)},
      {"the first segment and a sample more", whole.substr(0, first.size() + 2)},
      {"the first segment's length from a sample later", whole.substr(2, first.size())},
      {"the second segment's length from a sample earlier", whole.substr(step - 2, second.size())},
      {"the second segment with its last sample changed", edited},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(encoder.stream_for(c.body, kUploadRate, kSerial).has_value());
  }
  EXPECT_TRUE(encoder.stream_for(first, kUploadRate, kSerial).has_value());
  EXPECT_TRUE(encoder.stream_for(second, kUploadRate, kSerial).has_value());
}

// The same by name: a range of capture samples that is no segment, however
// close to one, gets no stream.
TEST(RecordingEncoder, a_range_that_is_no_upload_segment_is_never_served) {
  constexpr size_t kRate = 16000;
  const size_t length = kRate * 61;
  RecordingEncoder encoder(kRate);
  feed(encoder, speech_like(length, kRate, 11), 5);
  struct Case {
    const char* name;
    size_t start, end;
  };
  const Case refused[] = {
      {"the whole recording, never sent whole", 0, length},
      {"the first segment less its last sample", 0, kRate * 60 - 1},
      {"the first segment and a sample more", 0, kRate * 60 + 1},
      {"the first segment's length from a sample later", 1, kRate * 60 + 1},
      {"the second segment from a sample earlier", kRate * 55 - 1, length},
      {"the second segment past the recording's end", kRate * 55, length + 1},
      {"nothing", 0, 0},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(encoder.stream_for_range(c.start, c.end, kSerial).has_value());
  }
  EXPECT_TRUE(encoder.stream_for_range(0, kRate * 60, kSerial).has_value());
  EXPECT_TRUE(encoder.stream_for_range(kRate * 55, length, kSerial).has_value());
}

TEST(RecordingEncoder, a_recording_still_running_serves_nothing) {
  auto samples = speech_like(16000, 16000, 1);
  RecordingEncoder encoder(16000);
  encoder.take(samples);
  EXPECT_FALSE(encoder.stream_for(as_bytes(upload_pcm16(samples, 16000)), kUploadRate).has_value());
  EXPECT_FALSE(encoder.stream_for_range(0, samples.size(), kSerial).has_value());
}

// Each stopped recording's encoder is found by its id while it is among the
// newest kept; the newest is also the one asked for PCM without a name.
TEST(RecordingEncoder, the_newest_stopped_encoders_are_kept_by_recording_id) {
  std::vector<std::shared_ptr<RecordingEncoder>> made;
  for (uint64_t id = 101; id <= 101 + kKeptEncoders; ++id) {
    made.push_back(std::make_shared<RecordingEncoder>(16000));
    made.back()->end();
    keep_stopped_recording(id, made.back());
  }
  EXPECT_EQ(stopped_recording(), made.back());
  EXPECT_EQ(stopped_recording(101), nullptr) << "the oldest is let go";
  for (size_t i = 1; i < made.size(); ++i) EXPECT_EQ(stopped_recording(101 + i), made[i]);
  EXPECT_EQ(stopped_recording(999), nullptr);
}

// The fixture holds inputs and the 16-bit samples the interface's own
// resampling and rounding made of them (ties, clamping, every kind of rate).
TEST(UploadPcm16, matches_the_interface_to_the_bit_however_the_input_is_cut) {
  auto fixture = golden("upload_pcm16.json");
  ASSERT_GE(fixture["cases"].size(), 5u);
  for (const auto& c : fixture["cases"]) {
    const auto rate = c["rate"].get<uint32_t>();
    SCOPED_TRACE(rate);
    std::vector<float> input;
    for (double v : c["input"]) input.push_back(static_cast<float>(v));
    const auto expected = c["pcm16"].get<std::vector<int16_t>>();
    EXPECT_EQ(upload_pcm16(input, rate), expected);
    for (size_t block : {1u, 2u, 3u, 7u, 160u}) {
      SCOPED_TRACE(block);
      UploadPcm16 converter(rate);
      std::vector<int16_t> out;
      for (size_t at = 0; at < input.size(); at += block)
        converter.push(
            std::span<const float>(input).subspan(at, std::min(block, input.size() - at)), out);
      converter.finish(out);
      EXPECT_EQ(out, expected);
    }
  }
}

TEST(UploadPcm16, rounds_halves_up_and_clamps) {
  struct Case {
    float x;
    int16_t pcm;
  };
  const Case cases[] = {{0.5f, 16384},       {-0.5f, -16383}, {1.0f, 32767}, {-1.0f, -32767},
                        {1.5f, 32767},       {-1.5f, -32768}, {NAN, 0},      {INFINITY, 32767},
                        {-INFINITY, -32768}, {0.0f, 0}};
  for (const Case& c : cases) EXPECT_EQ(upload_pcm16_sample(c.x), c.pcm) << c.x;
}
