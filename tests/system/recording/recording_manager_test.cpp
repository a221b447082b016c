// The recorder against a real PulseAudio daemon of the test's own: pipe
// sources fed with known samples, named and formatted to exercise the device
// choice, the fallbacks, the channel lock, a device lost mid-recording, the
// front of a recording (nothing from before its start) and its tail.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <numeric>

#include "platform/linux/audio/pulse_test_env.h"
#include "system/recording_manager.h"
#include "system/stt/ogg_opus.h"
#include "system/stt/recording_encoder.h"
#include "system/stt/upload_pcm16.h"

namespace lorvo::system {
namespace {

using platform::audio::RecordingError;
using testing::LogCapture;
using testing::PipeFeeder;
using testing::PrivatePulse;

constexpr size_t kRate = 16000;

std::vector<int16_t> ramp(size_t n, int16_t scale = 1000) {
  std::vector<int16_t> out(n);
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<int16_t>((static_cast<int>(i % 2000) - 1000) * scale / 1000);
  return out;
}

std::vector<float> as_floats(const std::vector<int16_t>& samples) {
  std::vector<float> out;
  for (int16_t s : samples) out.push_back(static_cast<float>(s) / 32768.0f);
  return out;
}

class RecordingManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { pulse.use_for_process(); }

  PrivatePulse pulse;
  LogCapture logs;
};

TEST_F(RecordingManagerTest, records_every_sample_the_microphone_delivers_and_its_last_chunk) {
  std::string fifo = pulse.add_pipe_source("mic", "Studio_Microphone", "s16le", kRate, 1);
  auto recorder = RecordingManager::create();
  std::mutex mutex;
  std::vector<float> chunked;
  size_t chunk_count = 0;
  auto on_chunk = [&](std::vector<float> chunk) {
    std::lock_guard lock(mutex);
    chunked.insert(chunked.end(), chunk.begin(), chunk.end());
    ++chunk_count;
  };
  ASSERT_TRUE(recorder->start(std::nullopt, on_chunk).has_value());
  EXPECT_EQ(recorder->current_sample_rate(), kRate);

  std::vector<int16_t> input = ramp(kRate);  // one second, in real time
  PipeFeeder feeder(fifo, testing::as_bytes(input), kRate * 2, 2);
  feeder.wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  auto recording = recorder->stop();
  ASSERT_TRUE(recording.has_value()) << recording.error().message();

  EXPECT_EQ(recording->sample_rate, kRate);
  EXPECT_EQ(recording->samples, as_floats(input));
  std::lock_guard lock(mutex);
  // The live chunks together are the whole recording, the tail included.
  EXPECT_EQ(chunked, recording->samples);
  EXPECT_GE(chunk_count, 5u);
  EXPECT_EQ(recorder->current_sample_rate(), std::nullopt);
  EXPECT_EQ(logs.count("using input device 'Studio_Microphone' via host PulseAudio"), 1u);
}

// A dictation starts at the key press: what the microphone heard before it (or
// in the previous recording) must not lead the recording, and nothing after
// the start may be missing. The source keeps running between recordings, as a
// real device does; each take feeds a marker while idle, then, after the
// start, a stretch of silence and a tone. The recording must be exactly that
// input (at most its trailing silence cut off): the tone's onset falls on the
// last sample of the silence, counted, not timed.
TEST_F(RecordingManagerTest, recording_holds_the_audio_from_its_start_on_and_nothing_before) {
  std::string fifo = pulse.add_pipe_source("mic", "Studio_Microphone", "s16le", kRate, 1);
  testing::SourceListener listener(pulse, "mic");
  auto recorder = RecordingManager::create();

  constexpr int16_t kBefore = 12345;  // outside the tone's range
  constexpr size_t kSilence = kRate / 4, kTone = kRate / 2, kTrailing = kRate / 4;
  std::vector<int16_t> input(kSilence, 0);
  std::vector<int16_t> tone = ramp(kTone, 800);
  ASSERT_NE(tone.front(), 0);
  input.insert(input.end(), tone.begin(), tone.end());
  input.insert(input.end(), kTrailing, 0);
  const std::vector<float> expected = as_floats(input);

  for (int take = 1; take <= 2; ++take) {
    SCOPED_TRACE("take " + std::to_string(take));
    {
      PipeFeeder before(fifo, testing::as_bytes(std::vector<int16_t>(kRate / 2, kBefore)), 0, 2);
      before.wait();
    }
    ASSERT_TRUE(testing::wait_until_drained(fifo)) << "the source never took the idle audio";

    std::atomic<size_t> received{0};
    auto on_chunk = [&](std::vector<float> chunk) { received += chunk.size(); };
    ASSERT_TRUE(recorder->start(std::nullopt, on_chunk).has_value());
    PipeFeeder feeder(fifo, testing::as_bytes(input), kRate * 2, 2);
    feeder.wait();
    // Live chunks leave at most every 100 ms, so the tone has left as a chunk
    // once the trailing silence is under way.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (received < kSilence + kTone && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto recording = recorder->stop();
    ASSERT_TRUE(recording.has_value()) << recording.error().message();

    const std::vector<float>& samples = recording->samples;
    size_t stale = std::count(samples.begin(), samples.end(), kBefore / 32768.0f);
    EXPECT_EQ(stale, 0u) << "samples from before the start lead the recording";
    size_t onset = std::find_if(samples.begin(), samples.end(), [](float x) { return x != 0; }) -
                   samples.begin();
    EXPECT_EQ(onset, kSilence) << "the tone starts " << (static_cast<double>(onset) - kSilence)
                               << " samples away from where it was played";
    EXPECT_GE(samples.size(), kSilence + kTone);
    EXPECT_LE(samples.size(), input.size());
    size_t compared = std::min(samples.size(), expected.size());
    EXPECT_TRUE(std::equal(samples.begin(), samples.begin() + compared, expected.begin()))
        << "the recording is not the input played after its start";
  }
}

// Each stop leaves the upload's stream of exactly what it recorded, encoded
// while recording; the next recording starts afresh and takes its place.
TEST_F(RecordingManagerTest, each_stop_leaves_the_upload_stream_of_its_own_recording) {
  constexpr unsigned kMicRate = 48000;
  std::string fifo = pulse.add_pipe_source("mic48", "Conference_Microphone", "s16le", kMicRate, 1);
  auto recorder = RecordingManager::create();
  std::vector<std::string> bodies;
  for (int take = 1; take <= 2; ++take) {
    SCOPED_TRACE("take " + std::to_string(take));
    std::atomic<size_t> received{0};
    auto on_chunk = [&](std::vector<float> chunk) { received += chunk.size(); };
    ASSERT_TRUE(recorder->start(std::nullopt, on_chunk).has_value());
    std::vector<int16_t> input = ramp(kMicRate / 2 + 123 * take, static_cast<int16_t>(700 * take));
    PipeFeeder feeder(fifo, testing::as_bytes(input), kMicRate * 2, 2);
    feeder.wait();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (received < input.size() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto recording = recorder->stop();
    ASSERT_TRUE(recording.has_value()) << recording.error().message();
    ASSERT_FALSE(recording->samples.empty());

    auto pcm = stt::upload_pcm16(recording->samples, recording->sample_rate);
    bodies.emplace_back(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2);
    auto stopped = stt::stopped_recording();
    ASSERT_TRUE(stopped);
    auto stream = stopped->stream_for(bodies.back(), stt::kUploadRate, 77);
    ASSERT_TRUE(stream.has_value());
    auto expected = stt::encode_ogg_opus(pcm, 16000, stt::kOpusComplexity, 77);
    ASSERT_TRUE(expected) << expected.error();
    EXPECT_TRUE(*stream == *expected);
    // Named by its id and its capture samples, the same stream.
    ASSERT_EQ(stt::stopped_recording(recording->id), stopped);
    EXPECT_TRUE(stopped->stream_for_range(0, recording->samples.size(), 77) == *expected);
  }
  EXPECT_FALSE(stt::stopped_recording()->stream_for(bodies.front(), stt::kUploadRate).has_value())
      << "the first recording's PCM is not the last one's";
}

TEST_F(RecordingManagerTest, stereo_source_with_silent_left_channel_records_the_right_one) {
  std::string fifo = pulse.add_pipe_source("stereo", "Stereo_Interface", "s16le", 48000, 2);
  std::vector<int16_t> right = ramp(4800, 900);
  std::vector<int16_t> frames;
  for (int16_t s : right) {
    frames.push_back(0);
    frames.push_back(s);
  }
  // Later the left channel gets loud: the lock stays on the right one.
  std::vector<int16_t> loud_left;
  for (int16_t s : right) {
    loud_left.push_back(20000);
    loud_left.push_back(s);
  }
  frames.insert(frames.end(), loud_left.begin(), loud_left.end());
  auto recorder = RecordingManager::create();
  ASSERT_TRUE(recorder->start(std::nullopt, std::nullopt).has_value());
  PipeFeeder feeder(fifo, testing::as_bytes(frames), 48000 * 4, 4);
  feeder.wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  auto recording = recorder->stop();
  ASSERT_TRUE(recording.has_value());
  std::vector<int16_t> expected = right;
  expected.insert(expected.end(), right.begin(), right.end());
  EXPECT_EQ(recording->sample_rate, 48000u);
  EXPECT_EQ(recording->samples, as_floats(expected));
}

TEST_F(RecordingManagerTest, falls_back_when_the_best_ranked_device_cannot_be_captured) {
  pulse.add_pipe_source("builtin", "Built-in_Microphone", "s32le", 48000, 1);
  pulse.add_pipe_source("line", "Line_In", "s16le", 44100, 1);
  pulse.pactl("set-default-source line");
  auto recorder = RecordingManager::create();
  ASSERT_TRUE(recorder->start(std::nullopt, std::nullopt).has_value());
  EXPECT_EQ(recorder->current_sample_rate(), 44100u);
  EXPECT_EQ(logs.count("device 'Built-in_Microphone' has unsupported sample format: I32"), 1u);
  EXPECT_EQ(logs.count("using input device 'Line_In' via host PulseAudio"), 1u);
  EXPECT_EQ(recorder->start(std::nullopt, std::nullopt).error().message(), "already recording");
  ASSERT_TRUE(recorder->stop().has_value());
  EXPECT_EQ(recorder->stop().error().kind(), RecordingError::Kind::kNotRecording);
}

TEST_F(RecordingManagerTest, reports_the_last_failure_or_no_device) {
  auto recorder = RecordingManager::create();
  auto none = recorder->start(std::nullopt, std::nullopt);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "no input device");
  EXPECT_EQ(logs.count("host PulseAudio did not yield a usable input device: no input device"), 1u);

  // A monitor source (the echo of an output) is never an input.
  pulse.add_null_sink("out", "Speakers");
  EXPECT_EQ(recorder->start(std::nullopt, std::nullopt).error().message(), "no input device");

  pulse.add_pipe_source("wide", "Wide_Mic", "s32le", 48000, 2);
  auto unsupported = recorder->start(std::nullopt, std::nullopt);
  ASSERT_FALSE(unsupported.has_value());
  EXPECT_EQ(unsupported.error().message(), "unsupported format: I32");
  EXPECT_EQ(
      logs.count("host PulseAudio did not yield a usable input device: unsupported format: I32"),
      1u);
}

TEST_F(RecordingManagerTest, preferred_device_is_matched_ignoring_case_and_spaces) {
  std::string builtin_fifo =
      pulse.add_pipe_source("builtin", "Built-in_Microphone", "s16le", 48000, 1);
  std::string usb_fifo = pulse.add_pipe_source("usb", "USB_Mic", "s16le", kRate, 1);
  auto recorder = RecordingManager::create();
  recorder->set_preferred_input_device("  usb_MIC ");
  ASSERT_TRUE(recorder->start(std::nullopt, std::nullopt).has_value());
  std::vector<int16_t> input = ramp(1600);
  PipeFeeder usb(usb_fifo, testing::as_bytes(input), 0, 2);
  PipeFeeder builtin(builtin_fifo, testing::as_bytes(ramp(1600, 200)), 0, 2);
  usb.wait();
  builtin.wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto recording = recorder->stop();
  ASSERT_TRUE(recording.has_value());
  EXPECT_EQ(recording->samples, as_floats(input));
  EXPECT_EQ(logs.count("using preferred input device 'USB_Mic' via host PulseAudio"), 1u);

  recorder->set_preferred_input_device("Gone Mic");
  ASSERT_TRUE(recorder->start(std::nullopt, std::nullopt).has_value());
  ASSERT_TRUE(recorder->stop().has_value());
  EXPECT_EQ(logs.count("preferred input 'Gone Mic' not available; using 'Built-in_Microphone' via "
                       "host PulseAudio"),
            1u);
}

TEST_F(RecordingManagerTest, reuses_the_device_that_last_started_until_the_cache_is_cleared) {
  pulse.add_pipe_source("builtin", "Built-in_Microphone", "s16le", kRate, 1);
  auto recorder = RecordingManager::create();
  ASSERT_TRUE(recorder->start(std::nullopt, std::nullopt).has_value());
  ASSERT_TRUE(recorder->stop().has_value());
  ASSERT_TRUE(recorder->start(std::nullopt, std::nullopt).has_value());
  ASSERT_TRUE(recorder->stop().has_value());
  EXPECT_EQ(logs.count("using cached device 'Built-in_Microphone' via host PulseAudio"), 1u);

  // A blank preference is none, and clears the cache.
  recorder->set_preferred_input_device("   ");
  ASSERT_TRUE(recorder->start(std::nullopt, std::nullopt).has_value());
  ASSERT_TRUE(recorder->stop().has_value());
  EXPECT_EQ(logs.count("using cached device"), 1u);
  EXPECT_EQ(logs.count("using input device 'Built-in_Microphone' via host PulseAudio"), 2u);
  EXPECT_GE(logs.count("device cache cleared"), 1u);
}

TEST_F(RecordingManagerTest, microphone_removed_mid_recording_logs_stream_error_and_stops_cleanly) {
  unsigned module = 0;
  std::string fifo = pulse.add_pipe_source("usb", "USB_Mic", "s16le", kRate, 1, &module);
  auto recorder = RecordingManager::create();
  ASSERT_TRUE(recorder->start(std::nullopt, std::nullopt).has_value());
  std::vector<int16_t> input = ramp(3200);
  {
    PipeFeeder feeder(fifo, testing::as_bytes(input), 0, 2);
    feeder.wait();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  pulse.unload(module);
  ASSERT_TRUE(logs.wait_for("stream error: "));
  EXPECT_EQ(recorder->current_sample_rate(), kRate);  // still recording, keeping what it has
  auto recording = recorder->stop();
  ASSERT_TRUE(recording.has_value());
  EXPECT_EQ(recording->samples, as_floats(input));
  EXPECT_EQ(logs.count("failed to pause input stream"), 0u);
}

}  // namespace
}  // namespace lorvo::system
