// Feedback sounds: the built-in clips' formats, and their playback on a real
// null sink, recorded from its monitor and measured.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "platform/linux/audio/pulse_test_env.h"
#include "system/audio_feedback.h"

namespace lorvo::system::audio_feedback {
namespace {

using domain::AudioClip;
using lorvo::testing::LogCapture;
using lorvo::testing::PrivatePulse;

// Checks the built-in sound clips twice: first as bytes, by reading WAV header fields and decoding
// the samples, then as sound, by playing them into a private PulseAudio daemon. MonitorRecording
// captures what the sink renders, audible() finds where the sound starts and ends, and
// crossings_per_second() compares pitch. The output opened by warm_audio_output outlives the call,
// so each playback test ends with stop_audio_output. Log lines show which playback path was taken.
uint16_t u16_at(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

TEST(FeedbackClips, have_the_formats_and_lengths_of_the_table) {
  struct Case {
    AudioClip clip;
    uint16_t format_tag;  // 1 PCM, 3 float
    uint16_t bits;
    uint16_t channels;
    uint32_t rate;
    // Counted per channel: a stereo clip of 37115 frames decodes to 74230 interleaved samples.
    size_t frames;
  };
  const Case cases[] = {
      {AudioClip::kStartRecording, 3, 32, 1, 44100, 6647},
      {AudioClip::kStopRecording, 3, 32, 1, 44100, 7680},
      {AudioClip::kAlertLinux, 1, 16, 2, 48000, 37115},
      {AudioClip::kAlertMacos, 1, 16, 2, 48000, 37115},
      {AudioClip::kAlertWindows10, 1, 16, 2, 44100, 118272},
      {AudioClip::kAlertWindows11, 1, 16, 2, 48000, 101249},
  };
  for (const Case& c : cases) {
    auto bytes = clip_bytes(c.clip);
    // A plain WAV header takes 44 bytes, so this proves there is data after it and keeps the fixed
    // offsets read below inside the buffer.
    ASSERT_GT(bytes.size(), 44u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    // Offsets 20 and 34 are the format tag and the bits per sample in a WAV file whose fmt chunk
    // comes first. Both are little-endian: bytes 03 00 read as 3.
    EXPECT_EQ(u16_at(bytes, 20), c.format_tag);
    EXPECT_EQ(u16_at(bytes, 34), c.bits);
    auto audio = decode_wav(bytes);
    ASSERT_TRUE(audio.has_value()) << audio.error();
    EXPECT_EQ(audio->channels, c.channels);
    EXPECT_EQ(audio->sample_rate, c.rate);
    EXPECT_EQ(audio->samples.size(), c.frames * c.channels);
    float peak = 0;
    for (float s : audio->samples) peak = std::max(peak, std::fabs(s));
    EXPECT_GT(peak, 0.1f);  // audible
    EXPECT_LT(peak, 0.9f);  // and not clipping
  }
  // Comparing pointers, not contents, shows that both alerts share one buffer.
  EXPECT_EQ(clip_bytes(AudioClip::kAlertLinux).data(), clip_bytes(AudioClip::kAlertMacos).data());
  EXPECT_FALSE(decode_wav(std::span<const uint8_t>()).has_value());
}

// Records the null sink "out" through its monitor, as 44.1 kHz mono.
class MonitorRecording {
 public:
  // The sink "out" must exist and use_for_process() must have run, since parec gets the daemon's
  // address only from the inherited environment. Each round of silence is 8820 bytes, or 100 ms,
  // so up to about 4 s is played before the loop gives up without an error.
  explicit MonitorRecording(const PrivatePulse& pulse) : file_(pulse.dir() + "/monitor.raw") {
    pid_ = lorvo::testing::spawn_process({"parec", "-d", "out.monitor", "--raw", "--format=s16le",
                                          "--rate=44100", "--channels=1", "--latency-msec=10"},
                                         {}, file_);
    // A freshly loaded null sink can take a while before it renders; play
    // silence until the monitor delivers, so the clips are heard from their
    // first sample.
    for (int i = 0; i < 40 && size() == 0; ++i)
      pulse.run_client("head -c 8820 /dev/zero", "--raw --format=s16le --rate=44100 --channels=1",
                       "pacat");
  }

  // The error_code overload makes a file that does not exist yet count as 0 bytes instead of
  // throwing.
  off_t size() const {
    std::error_code ec;
    auto n = std::filesystem::file_size(file_, ec);
    return ec ? 0 : static_cast<off_t>(n);
  }
  ~MonitorRecording() { lorvo::testing::stop_process(pid_); }

  // The recorder must have exited before the file is read, or the end could be missing. Resetting
  // pid_ makes the destructor's stop_process a no-op, so a pid already reaped is not signalled
  // again. An odd last byte is dropped.
  std::vector<int16_t> stop() {
    lorvo::testing::stop_process(pid_);
    pid_ = -1;
    std::ifstream in(file_, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }

 private:
  std::string file_;
  pid_t pid_ = -1;
};

// The indices mean something only when `any` is true.
struct Sound {
  size_t first = 0;  // first and last audible sample
  size_t last = 0;
  bool any = false;
};

Sound audible(const std::vector<int16_t>& s) {
  // About 1% of the 16-bit full scale. Quiet stretches between loud samples do not end the sound,
  // so a gap between two clips counts towards the span.
  constexpr int kThreshold = 300;
  Sound out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (std::abs(s[i]) < kThreshold) continue;
    if (!out.any) out.first = i;
    out.last = i;
    out.any = true;
  }
  return out;
}

// Sign changes per second over `n` samples from `at`.
double crossings_per_second(const std::vector<int16_t>& s, size_t at, size_t n) {
  size_t changes = 0;
  for (size_t i = at + 1; i < at + n && i < s.size(); ++i)
    if ((s[i - 1] < 0) != (s[i] < 0)) ++changes;
  // A steady tone changes sign twice per period: 100 changes in 2205 samples give 2000 per second,
  // or about 1000 Hz.
  return changes * 44100.0 / n;
}

class FeedbackPlayback : public ::testing::Test {
 protected:
  // The address is set before any audio call, and the sink becomes the default so that playback
  // lands where MonitorRecording listens.
  void SetUp() override {
    pulse.use_for_process();
    pulse.add_null_sink("out", "Speakers");
    pulse.pactl("set-default-sink out");
  }
  // Runs before the fixture's members are destroyed, so the output closes while its daemon is
  // still up.
  void TearDown() override { stop_audio_output(); }

  PrivatePulse pulse;
  LogCapture logs;
};

TEST_F(FeedbackPlayback, queued_clips_play_in_order_without_overlap) {
  warm_audio_output();
  ASSERT_TRUE(logs.wait_for("Pre-warmed audio output stream"));
  MonitorRecording monitor(pulse);
  play_clip(clip_bytes(AudioClip::kStartRecording));
  // The first clip lasts about 151 ms, so the second is queued while it still plays.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  play_clip(clip_bytes(AudioClip::kStopRecording));
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  std::vector<int16_t> heard = monitor.stop();

  Sound sound = audible(heard);
  ASSERT_TRUE(sound.any) << "nothing was heard on the sink";
  double span_ms = (sound.last - sound.first) * 1000.0 / 44100;
  // One after the other: about 151 + 174 ms; overlapping would be under 190.
  EXPECT_GT(span_ms, 280.0);
  EXPECT_LT(span_ms, 450.0);
  // The start chime (high notes) comes first, the stop chime (low) last.
  size_t window = 44100 * 50 / 1000;
  double first = crossings_per_second(heard, sound.first, window);
  double last = crossings_per_second(heard, sound.last - window, window);
  EXPECT_GT(first, 1.5 * last) << first << " vs " << last;
  EXPECT_EQ(logs.count("Audio sender already initialized"), 0u);
}

TEST_F(FeedbackPlayback, plays_on_a_thread_of_its_own_before_the_output_is_warmed) {
  MonitorRecording monitor(pulse);
  play_clip(clip_bytes(AudioClip::kAlertMacos));
  // The clip lasts 37115 / 48000 s, about 773 ms, so this wait covers all of it and the bounds
  // below allow for quiet edges.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  std::vector<int16_t> heard = monitor.stop();
  Sound sound = audible(heard);
  ASSERT_TRUE(sound.any);
  double span_ms = (sound.last - sound.first) * 1000.0 / 44100;
  EXPECT_GT(span_ms, 600.0);
  EXPECT_LT(span_ms, 800.0);
  EXPECT_EQ(logs.count("Pre-warmed"), 0u);
}

TEST_F(FeedbackPlayback, warming_twice_keeps_one_output_thread) {
  warm_audio_output();
  warm_audio_output();
  ASSERT_TRUE(logs.wait_for("Pre-warmed audio output stream"));
  // The second call must only log that a sender exists; a second opened stream would raise the
  // next count to 2.
  EXPECT_EQ(logs.count("Audio sender already initialized"), 1u);
  EXPECT_EQ(logs.count("Pre-warmed audio output stream"), 1u);
}

TEST(FeedbackWithoutOutput, clips_fall_back_and_log_when_no_output_opens) {
  // The fixture is not used here because its SetUp adds a sink.
  PrivatePulse pulse;  // no sink at all
  pulse.use_for_process();
  LogCapture logs;
  warm_audio_output();
  ASSERT_TRUE(logs.wait_for("Failed to create audio output: no default output device"));
  // With warming failed, the clip takes the fallback path, which has no device to open either and
  // must log that.
  play_clip(clip_bytes(AudioClip::kStartRecording));
  EXPECT_TRUE(logs.wait_for("Failed to open default audio output stream"));
  stop_audio_output();
}

}  // namespace
}  // namespace lorvo::system::audio_feedback
