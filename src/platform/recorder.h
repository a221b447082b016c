// The recorder: one microphone capture at a time, reached by the recording
// commands through the shared handle that setup keeps in the managed state.
// The only implementation is system::RecordingManager.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_host.h"
#include "utils/result.h"

namespace lorvo::platform::audio {

// Receives 12 level values, or one chunk of mono samples; runs on the
// capture thread, so it must hand heavy work elsewhere.
using SamplesCallback = std::function<void(std::vector<float>)>;

class RecordingError {
 public:
  enum class Kind {
    kAlreadyRecording,
    kInputDeviceUnavailable,
    kStreamConfig,
    kStreamBuild,
    kStreamPlay,
    kNotRecording,
    kUnsupportedFormat,
  };

  // An empty slot of a result; never reported.
  RecordingError() = default;

  static RecordingError already_recording() { return RecordingError(Kind::kAlreadyRecording); }
  static RecordingError input_device_unavailable() {
    return RecordingError(Kind::kInputDeviceUnavailable);
  }
  static RecordingError stream_config(std::string detail) {
    return {Kind::kStreamConfig, std::move(detail)};
  }
  static RecordingError stream_build(std::string detail) {
    return {Kind::kStreamBuild, std::move(detail)};
  }
  static RecordingError stream_play(std::string detail) {
    return {Kind::kStreamPlay, std::move(detail)};
  }
  static RecordingError not_recording() { return RecordingError(Kind::kNotRecording); }
  static RecordingError unsupported_format(SampleFormat format) {
    RecordingError e(Kind::kUnsupportedFormat);
    e.format_ = format;
    return e;
  }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  SampleFormat format() const { return format_; }

  // What the user sees: "already recording", "stream config: ...".
  std::string message() const;
  // The variant's name with its payload: "StreamBuild(\"...\")".
  std::string debug() const;

 private:
  explicit RecordingError(Kind kind) : kind_(kind) {}
  RecordingError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_ = Kind::kNotRecording;
  std::string detail_;
  SampleFormat format_ = SampleFormat::kF32;
};

struct Recording {
  std::vector<float> samples;  // mono, nominally -1..1
  uint32_t sample_rate = 0;
  // Which recording of this recorder it was (the first is 1); a reader of
  // the samples so far ties what it holds to it.
  uint64_t id = 0;
};

// The samples a running recording holds from `offset` on.
struct RecordedSince {
  uint64_t id = 0;
  uint32_t sample_rate = 0;
  size_t offset = 0;
  std::vector<float> samples;
};

class Recorder {
 public:
  virtual ~Recorder() = default;

  // Opens the best input device and starts capturing. Blocks while devices
  // are probed: call it on the blocking pool.
  virtual Result<void, RecordingError> start(std::optional<SamplesCallback> on_levels,
                                             std::optional<SamplesCallback> on_chunk) = 0;
  // Stops the capture and hands back everything it recorded. Blocking.
  virtual Result<Recording, RecordingError> stop() = 0;
  // A copy of what the running recording holds past what a reader has: from
  // `offset` when `id` is that recording and the offset lies within it, else
  // from its start (see resume_offset). None when nothing records.
  virtual std::optional<RecordedSince> samples_since(uint64_t id, size_t offset) = 0;
  virtual void set_preferred_input_device(std::optional<std::string> name) = 0;
  virtual void clear_device_cache() = 0;
  virtual std::optional<uint32_t> current_sample_rate() = 0;
};

}  // namespace lorvo::platform::audio
