// The path every captured buffer takes: device samples to floats, the device's
// channels down to one (the loudest channel, locked once it carries sound),
// the throttled level and chunk observers, then the recording's buffer. The
// data callback runs on the host's capture thread; nothing here blocks beyond
// short locks, and the observers' callbacks only queue their values.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/audio_host.h"
#include "platform/recorder.h"

namespace lorvo::platform::audio {

using Clock = std::chrono::steady_clock;

inline constexpr size_t kLevelBands = 12;
inline constexpr Clock::duration kLevelInterval = std::chrono::milliseconds(48);
inline constexpr Clock::duration kChunkInterval = std::chrono::milliseconds(100);
// Mean absolute amplitude above which a channel is taken for the recording.
inline constexpr float kChannelLockThreshold = 1e-4f;
inline constexpr size_t kChannelUnlocked = std::numeric_limits<size_t>::max();

// True for the sample types the data path reads.
bool is_capturable(SampleFormat format);

// Appends the floats of `bytes` bytes of samples of `format` (F32 as is, I16
// x/32768, U16 (x-32768)/32768; not clamped). A trailing partial sample is
// ignored. Other formats append nothing.
void convert_samples(SampleFormat format, const uint8_t* data, size_t bytes,
                     std::vector<float>& out);

// One channel of interleaved samples: the locked channel when `channel_lock`
// holds a valid index, else the loudest channel of the whole frames, which is
// locked when its mean absolute value passes the threshold.
std::vector<float> extract_mono(std::span<const float> interleaved, size_t channels,
                                std::atomic<size_t>& channel_lock);

// The 12 level values of one buffer: mean absolute value per band, clamped to
// 0..1; the last band takes the samples left over.
std::vector<float> level_bands(std::span<const float> samples);

// Sends the levels of at most one buffer per interval.
class LevelEmitter {
 public:
  explicit LevelEmitter(SamplesCallback callback, Clock::duration interval = kLevelInterval)
      : callback_(std::move(callback)), interval_(interval) {}

  void emit(std::span<const float> samples) { emit(samples, Clock::now()); }
  void emit(std::span<const float> samples, Clock::time_point now);

 private:
  std::mutex mutex_;
  std::optional<Clock::time_point> last_emit_;
  SamplesCallback callback_;
  Clock::duration interval_;
};

// Gathers samples and sends them as one chunk at most once per interval; the
// first buffer of a recording leaves at once.
class ChunkEmitter {
 public:
  explicit ChunkEmitter(SamplesCallback callback, Clock::duration interval = kChunkInterval)
      : callback_(std::move(callback)), interval_(interval) {}

  void emit(std::span<const float> samples) { emit(samples, Clock::now()); }
  void emit(std::span<const float> samples, Clock::time_point now);
  // Sends whatever is pending, whatever the interval: the recording's last
  // chunk, once the stream has stopped.
  void flush();

 private:
  std::mutex pending_mutex_;
  std::vector<float> pending_;
  std::mutex flush_mutex_;
  std::optional<Clock::time_point> last_flush_;
  SamplesCallback callback_;
  Clock::duration interval_;
};

// Also receives every mono sample the recording keeps, in order, on the
// capture thread under the buffer's lock: it may only queue them.
class SampleSink {
 public:
  virtual ~SampleSink() = default;
  virtual void take(std::span<const float> samples) = 0;
};

// Every mono sample of a recording so far. Once sealed (the recording was
// taken) later buffers are dropped and no chunk leaves any more.
struct SampleBuffer {
  std::mutex mutex;
  std::vector<float> samples;
  bool sealed = false;
  std::shared_ptr<SampleSink> sink;
};

// What the data callback of one recording works with.
struct CaptureState {
  SampleFormat format = SampleFormat::kF32;
  size_t channels = 1;
  std::atomic<size_t> channel_lock{kChannelUnlocked};
  std::shared_ptr<SampleBuffer> buffer;
  std::shared_ptr<LevelEmitter> levels;
  std::shared_ptr<ChunkEmitter> chunks;
};

// The callback a stream of that state's format calls for each buffer.
RawDataCallback make_data_callback(std::shared_ptr<CaptureState> state);

// Opens a paused input stream on the device whose buffers run through the
// data path into `buffer`. Host failures are StreamBuild errors; a stream that
// dies later only logs "stream error: {}".
Result<std::unique_ptr<InputStream>, RecordingError> build_input_stream(
    AudioHost& host, const InputDeviceInfo& device, const StreamConfig& config,
    std::shared_ptr<SampleBuffer> buffer, std::shared_ptr<LevelEmitter> levels,
    std::shared_ptr<ChunkEmitter> chunks);

}  // namespace lorvo::platform::audio
