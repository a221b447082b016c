// The input sample path as pure logic: conversions, channel choice and lock,
// level bands and the throttled level and chunk emitters.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/audio_sample_path.h"

namespace lorvo::platform::audio {
namespace {

using namespace std::chrono_literals;

// Lays the values out as raw bytes in the host's own byte order, the form convert_samples and the
// data callback take. T must be trivially copyable, because the copy is a plain memcpy.
template <class T>
std::vector<uint8_t> bytes_of(std::vector<T> values) {
  std::vector<uint8_t> out(values.size() * sizeof(T));
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

TEST(SamplePath, converts_each_sample_type_without_clamping) {
  struct Case {
    SampleFormat format;
    std::vector<uint8_t> bytes;
    std::vector<float> expected;
  };
  // Three 16-bit samples plus one stray byte make seven bytes, from which exactly three floats
  // must come out.
  std::vector<uint8_t> i16_with_partial = bytes_of<int16_t>({-32768, 0, 32767});
  i16_with_partial.push_back(0x7f);  // half a sample: ignored
  // Signed 16-bit samples are divided by 32768, so -32768 gives exactly -1 while 32767 stays just
  // below 1. Unsigned ones are first shifted down by 32768, so 32768 is silence. Floats keep
  // values beyond full scale, such as 1.5, and the 32-bit integer format yields no samples at all.
  const Case cases[] = {
      {SampleFormat::kI16, i16_with_partial, {-1.0f, 0.0f, 32767.0f / 32768.0f}},
      {SampleFormat::kU16,
       bytes_of<uint16_t>({0, 32768, 65535}),
       {-1.0f, 0.0f, 32767.0f / 32768.0f}},
      {SampleFormat::kF32, bytes_of<float>({1.5f, -2.0f, 0.25f}), {1.5f, -2.0f, 0.25f}},
      {SampleFormat::kI32, bytes_of<int32_t>({1, 2}), {}},
  };
  for (const Case& c : cases) {
    std::vector<float> out;
    convert_samples(c.format, c.bytes.data(), c.bytes.size(), out);
    // Exact comparison works here because dividing a 16-bit value by a power of two loses nothing
    // in a float.
    EXPECT_EQ(out, c.expected) << sample_format_name(c.format);
  }
}

TEST(SamplePath, mono_device_passes_samples_through) {
  std::atomic<size_t> lock{kChannelUnlocked};
  std::vector<float> in = {0.5f, -0.25f, 0.0f};
  EXPECT_EQ(extract_mono(in, 1, lock), in);
  // With a single channel there is nothing to choose, so even clearly audible samples leave the
  // lock unset.
  EXPECT_EQ(lock.load(), kChannelUnlocked);
}

TEST(SamplePath, locks_onto_the_speaking_right_channel_and_keeps_it) {
  std::atomic<size_t> lock{kChannelUnlocked};
  // Left silent, right speaking.
  EXPECT_EQ(extract_mono(std::vector<float>{0, 0.3f, 0, -0.2f}, 2, lock),
            (std::vector<float>{0.3f, -0.2f}));
  // Channels count from zero, so 1 is the right one. The lock lives outside extract_mono and
  // carries the choice from one buffer to the next.
  EXPECT_EQ(lock.load(), 1u);
  // Later the left channel is louder: the lock holds.
  EXPECT_EQ(extract_mono(std::vector<float>{0.9f, 0.1f, -0.9f, 0.2f}, 2, lock),
            (std::vector<float>{0.1f, 0.2f}));
}

TEST(SamplePath, channel_choice_without_lock) {
  struct Case {
    const char* name;
    std::vector<float> interleaved;
    size_t channels;
    std::vector<float> expected;
    size_t lock_after;
  };
  // In the incomplete-frame row, six samples over four channels make one full frame and a partial
  // one. Channel 1 owns indexes 1 and 5, giving 0.4 and 0.7. In the last row not even one frame is
  // complete, so channel 0 is used although 0.9 is the louder sample, and nothing is locked.
  const Case cases[] = {
      {"silence uses channel 0 and locks nothing", {0, 0, 0, 0, 0, 0}, 3, {0, 0}, kChannelUnlocked},
      {"a whisper below the threshold is used but not locked",
       {0, 5e-5f, 0, 5e-5f},
       2,
       {5e-5f, 5e-5f},
       kChannelUnlocked},
      {"equal channels pick the lowest index", {0.5f, 0.5f, -0.5f, -0.5f}, 2, {0.5f, -0.5f}, 0},
      {"an incomplete last frame still gives its sample",
       {0, 0.4f, 0, 0.4f, 0, 0.7f},
       4,
       {0.4f, 0.7f},
       1},
      {"fewer samples than channels uses channel 0", {0.2f, 0.9f}, 4, {0.2f}, kChannelUnlocked},
  };
  for (const Case& c : cases) {
    // Each row needs a fresh lock, since one left by an earlier row would override the choice
    // being tested.
    std::atomic<size_t> lock{kChannelUnlocked};
    EXPECT_EQ(extract_mono(c.interleaved, c.channels, lock), c.expected) << c.name;
    EXPECT_EQ(lock.load(), c.lock_after) << c.name;
  }
}

TEST(SamplePath, level_bands) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    std::vector<float> expected;
  };
  std::vector<float> thirty(30);
  // Thirty samples over twelve bands give two per band, so bands 0 to 10 use indexes 0 to 21. The
  // value changes at 22, exactly where the last band begins.
  for (size_t i = 0; i < 30; ++i) thirty[i] = i < 22 ? 0.5f : -0.25f;
  std::vector<float> twenty_four(24);
  // A band holds the mean of the magnitudes: (0.4 + 0.2) / 2 = 0.3. A signed mean would give -0.1
  // and fail.
  for (size_t i = 0; i < 24; ++i) twenty_four[i] = (i % 2) ? 0.2f : -0.4f;
  const Case cases[] = {
      {"five samples fill five bands",
       {0.1f, -0.2f, 0.3f, -0.4f, 0.5f},
       {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0, 0, 0, 0, 0, 0, 0}},
      {"twenty-four samples give bands of two", twenty_four, std::vector<float>(12, 0.3f)},
      // Bands 0..10 take two samples each; band 11 takes the last eight.
      {"the last band takes the rest",
       thirty,
       {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.25f}},
      {"over full scale is sent as 1", std::vector<float>(12, -3.0f), std::vector<float>(12, 1.0f)},
  };
  for (const Case& c : cases) {
    std::vector<float> got = level_bands(c.samples);
    // The size must be asserted before the loop indexes into the result.
    ASSERT_EQ(got.size(), kLevelBands) << c.name;
    for (size_t b = 0; b < kLevelBands; ++b)
      EXPECT_NEAR(got[b], c.expected[b], 1e-6) << c.name << " band " << b;
  }
}

TEST(SamplePath, level_emitter_sends_at_most_one_buffer_per_interval) {
  std::vector<std::vector<float>> sent;
  LevelEmitter emitter([&](std::vector<float> v) { sent.push_back(std::move(v)); });
  // The emitters take the time as an argument, so the test steps through the interval without
  // sleeping.
  auto t0 = Clock::now();
  std::vector<float> buffer(24, 0.5f);
  // Had the empty buffer started the interval, the next call at the same t0 would be held back and
  // only one event would be sent in the end.
  emitter.emit({}, t0);  // nothing to measure: no event, no clock
  emitter.emit(buffer, t0);
  emitter.emit(buffer, t0 + 20ms);
  emitter.emit(buffer, t0 + 47ms);
  emitter.emit(buffer, t0 + 48ms);
  // The buffers at t0 and t0 + 48 ms go out; those at 20 and 47 ms are dropped, so exactly 48 ms
  // already counts as a full interval.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], std::vector<float>(12, 0.5f));
}

TEST(SamplePath, chunk_emitter_sends_first_buffer_at_once_then_gathers_for_the_interval) {
  std::vector<std::vector<float>> sent;
  ChunkEmitter emitter([&](std::vector<float> v) { sent.push_back(std::move(v)); });
  auto t0 = Clock::now();
  emitter.emit(std::vector<float>{1, 2}, t0);
  emitter.emit(std::vector<float>{3}, t0 + 20ms);
  // An empty buffer adds nothing to the gathered samples and does not trigger a send.
  emitter.emit(std::vector<float>{}, t0 + 50ms);
  emitter.emit(std::vector<float>{4}, t0 + 99ms);
  ASSERT_EQ(sent.size(), 1u);
  // The buffer that completes the 100 ms is itself part of the chunk, so 3, 4 and 5 leave
  // together. The next interval runs from here, which is why the buffer at 130 ms is held.
  emitter.emit(std::vector<float>{5}, t0 + 100ms);
  emitter.emit(std::vector<float>{6, 7}, t0 + 130ms);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (std::vector<float>{1, 2}));
  EXPECT_EQ(sent[1], (std::vector<float>{3, 4, 5}));
  // The stop sends what the interval held back; a second flush sends nothing.
  emitter.flush();
  emitter.flush();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2], (std::vector<float>{6, 7}));
}

TEST(SamplePath, data_callback_feeds_observers_and_buffer_with_the_chosen_channel) {
  auto state = std::make_shared<CaptureState>();
  state->format = SampleFormat::kI16;
  state->channels = 2;
  state->buffer = std::make_shared<SampleBuffer>();
  std::vector<std::vector<float>> levels, chunks;
  state->levels =
      std::make_shared<LevelEmitter>([&](std::vector<float> v) { levels.push_back(std::move(v)); });
  state->chunks =
      std::make_shared<ChunkEmitter>([&](std::vector<float> v) { chunks.push_back(std::move(v)); });
  RawDataCallback callback = make_data_callback(state);

  // Three stereo frames with a silent left channel. The right one converts to 16384 / 32768 = 0.5,
  // -8192 / 32768 = -0.25 and 32767 / 32768. The callback is given the size in bytes, not in
  // samples.
  auto stereo = bytes_of<int16_t>({0, 16384, 0, -8192, 0, 32767});
  callback(stereo.data(), stereo.size());
  std::vector<float> right = {0.5f, -0.25f, 32767.0f / 32768.0f};
  EXPECT_EQ(state->buffer->samples, right);
  // Both emitters are new, so the first buffer passes at once and no flush is needed.
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0], right);
  ASSERT_EQ(levels.size(), 1u);
  // Three samples are fewer than the twelve bands, so band 0 holds the magnitude of the first
  // sample alone.
  EXPECT_FLOAT_EQ(levels[0][0], 0.5f);
  EXPECT_EQ(state->channel_lock.load(), 1u);
}

}  // namespace
}  // namespace lorvo::platform::audio
