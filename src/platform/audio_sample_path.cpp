/*
 * Turns the raw buffers of an input stream into mono floats and hands them to the level and chunk
 * observers, the recording's buffer and its optional sink. build_input_stream fills a CaptureState
 * and gives it to make_data_callback, whose lambda shares ownership of it and runs conversion,
 * channel choice and delivery for each buffer. Delivery holds the sample buffer's mutex and ends
 * once that buffer is sealed. The emitters take their own locks inside it, so code that holds an
 * emitter's lock must not then take the buffer's mutex.
 */
#include "platform/audio_sample_path.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "utils/logging.h"

namespace lorvo::platform::audio {
namespace {

constexpr std::string_view kTarget = "desktop_lib::platform::audio";
// Maps -32768 to exactly -1.0 and 32767 to just under 1.0.
constexpr float kI16Scale = 1.0f / 32768.0f;

template <class T>
void append_converted(const uint8_t* data, size_t bytes, std::vector<float>& out,
                      float (*to_float)(T)) {
  size_t count = bytes / sizeof(T);
  out.reserve(out.size() + count);
  for (size_t i = 0; i < count; ++i) {
    T value;
    // Copied rather than read through a cast pointer, because the byte buffer need not be aligned
    // for T.
    std::memcpy(&value, data + i * sizeof(T), sizeof(T));
    out.push_back(to_float(value));
  }
}

// The channel with the largest sum of absolute values over the whole frames
// (lowest index on ties, 0 when all are silent) and that sum.
std::pair<size_t, float> loudest_channel(std::span<const float> interleaved, size_t channels,
                                         size_t frames) {
  // Needs at least one channel: sums[0] is read even when there are no frames.
  std::vector<float> sums(channels, 0.0f);
  for (size_t f = 0; f < frames; ++f)
    for (size_t c = 0; c < channels; ++c) sums[c] += std::fabs(interleaved[f * channels + c]);
  size_t best = 0;
  for (size_t c = 1; c < channels; ++c)
    if (sums[c] > sums[best]) best = c;
  return {best, sums[best]};
}

}  // namespace

bool is_capturable(SampleFormat format) {
  return format == SampleFormat::kF32 || format == SampleFormat::kI16 ||
         format == SampleFormat::kU16;
}

void convert_samples(SampleFormat format, const uint8_t* data, size_t bytes,
                     std::vector<float>& out) {
  switch (format) {
    case SampleFormat::kF32:
      append_converted<float>(data, bytes, out, [](float v) { return v; });
      return;
    case SampleFormat::kI16:
      append_converted<int16_t>(data, bytes, out,
                                [](int16_t v) { return static_cast<float>(v) * kI16Scale; });
      return;
    case SampleFormat::kU16:
      append_converted<uint16_t>(data, bytes, out, [](uint16_t v) {
        // Moves the unsigned midpoint to zero before scaling: 0 gives -1.0, 32768 gives 0.0 and
        // 65535 gives about 0.99997.
        return static_cast<float>(static_cast<int32_t>(v) - 32768) * kI16Scale;
      });
      return;
    default:
      return;
  }
}

std::vector<float> extract_mono(std::span<const float> interleaved, size_t channels,
                                std::atomic<size_t>& channel_lock) {
  if (channels <= 1) return {interleaved.begin(), interleaved.end()};
  size_t channel = channel_lock.load(std::memory_order_relaxed);
  // kChannelUnlocked is the largest size_t, so this one test covers both "not locked yet" and an
  // index out of range.
  if (channel >= channels) {
    size_t frames = interleaved.size() / channels;
    auto [best, sum] = loudest_channel(interleaved, channels, frames);
    channel = best;
    // A buffer too quiet to lock still uses its loudest channel, and the next buffer chooses
    // afresh. With 480 frames a sum of 0.096 is a mean of 0.0002, which locks. The max avoids a
    // division by zero when there is no whole frame.
    if (sum > 0.0f && sum / static_cast<float>(std::max<size_t>(frames, 1)) > kChannelLockThreshold)
      channel_lock.store(best, std::memory_order_relaxed);
  }
  std::vector<float> mono;
  // The extra slot is for a cut-off last frame: 5 samples of 2 channels give 3 values for channel
  // 0.
  mono.reserve(interleaved.size() / channels + 1);
  for (size_t i = channel; i < interleaved.size(); i += channels) mono.push_back(interleaved[i]);
  return mono;
}

std::vector<float> level_bands(std::span<const float> samples) {
  std::vector<float> sums(kLevelBands, 0.0f);
  std::vector<size_t> counts(kLevelBands, 0);
  // 100 samples make buckets of 8, so bands 0 to 10 take 88 and the last takes 12. With 5 samples
  // the bucket is 1 and bands 5 to 11 stay empty, which the count check below turns into 0.
  size_t bucket = std::max<size_t>(1, samples.size() / kLevelBands);
  for (size_t i = 0; i < samples.size(); ++i) {
    size_t band = std::min(i / bucket, kLevelBands - 1);
    sums[band] += std::fabs(samples[i]);
    counts[band] += 1;
  }
  for (size_t b = 0; b < kLevelBands; ++b)
    sums[b] =
        counts[b] == 0 ? 0.0f : std::clamp(sums[b] / static_cast<float>(counts[b]), 0.0f, 1.0f);
  return sums;
}

void LevelEmitter::emit(std::span<const float> samples, Clock::time_point now) {
  if (samples.empty()) return;
  {
    std::lock_guard lock(mutex_);
    // A buffer that comes too early is dropped, not merged into the next, and leaves last_emit_
    // unchanged.
    if (last_emit_ && now - *last_emit_ < interval_) return;
    last_emit_ = now;
  }
  callback_(level_bands(samples));
}

// Samples are queued before the interval is checked, so early buffers join the next chunk. With
// 100 ms, buffers at 0, 40, 80 and 120 ms leave as one chunk at 0 and one at 120 holding the last
// three. Both locks are released before flush, which takes pending_mutex_ again.
void ChunkEmitter::emit(std::span<const float> samples, Clock::time_point now) {
  if (samples.empty()) return;
  {
    std::lock_guard lock(pending_mutex_);
    pending_.insert(pending_.end(), samples.begin(), samples.end());
  }
  {
    std::lock_guard lock(flush_mutex_);
    if (last_flush_ && now - *last_flush_ < interval_) return;
    last_flush_ = now;
  }
  flush();
}

void ChunkEmitter::flush() {
  std::lock_guard lock(pending_mutex_);
  if (pending_.empty()) return;
  std::vector<float> chunk;
  chunk.swap(pending_);
  // Runs under pending_mutex_, which keeps chunks in order; the callback must not call emit or
  // flush on this emitter.
  callback_(std::move(chunk));
}

RawDataCallback make_data_callback(std::shared_ptr<CaptureState> state) {
  return [state = std::move(state)](const uint8_t* data, size_t bytes) {
    std::vector<float> converted;
    convert_samples(state->format, data, bytes, converted);
    std::vector<float> mono = extract_mono(converted, state->channels, state->channel_lock);
    // The chunk leaves under the buffer's lock, so none follows the last
    // one the stop sends after sealing the buffer.
    std::lock_guard lock(state->buffer->mutex);
    if (state->buffer->sealed) return;
    if (state->levels) state->levels->emit(mono);
    if (state->chunks) state->chunks->emit(mono);
    state->buffer->samples.insert(state->buffer->samples.end(), mono.begin(), mono.end());
    if (state->buffer->sink) state->buffer->sink->take(mono);
  };
}

Result<std::unique_ptr<InputStream>, RecordingError> build_input_stream(
    AudioHost& host, const InputDeviceInfo& device, const StreamConfig& config,
    std::shared_ptr<SampleBuffer> buffer, std::shared_ptr<LevelEmitter> levels,
    std::shared_ptr<ChunkEmitter> chunks) {
  auto state = std::make_shared<CaptureState>();
  state->format = config.format;
  // A reported count of 0 is treated as mono, which extract_mono passes through unchanged.
  state->channels = std::max<size_t>(config.channels, 1);
  state->buffer = std::move(buffer);
  state->levels = std::move(levels);
  state->chunks = std::move(chunks);
  auto on_error = [](const std::string& message) {
    logging::error(kTarget, "stream error: {}", message);
  };
  auto stream =
      host.build_input_stream(device, config, make_data_callback(std::move(state)), on_error);
  if (!stream) return fail(RecordingError::stream_build(stream.error()));
  return std::move(*stream);
}

}  // namespace lorvo::platform::audio
