// The cloud upload's Ogg Opus streams, encoded while the recording is made: a
// worker turns the captured samples into the upload's 16 kHz 16-bit form and
// encodes each frame once it is final, for every segment the interface will
// upload (the whole recording up to 60 s, else 60 s segments every 55 s;
// recording_segments.h), so that at the stop only the last frames are left.
// An upload uses a stream only when the PCM it was given is byte for byte
// that segment's PCM encoded here; anything else is encoded afresh.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/audio_sample_path.h"
#include "system/stt/ogg_opus.h"
#include "system/stt/recording_segments.h"

namespace lorvo::system::stt {

class RecordingEncoder final : public platform::audio::SampleSink {
 public:
  explicit RecordingEncoder(uint32_t capture_rate, int complexity = kOpusComplexity);
  ~RecordingEncoder() override;
  RecordingEncoder(const RecordingEncoder&) = delete;
  RecordingEncoder& operator=(const RecordingEncoder&) = delete;

  // Queues samples for the worker; called on the capture thread.
  void take(std::span<const float> samples) override;
  // No samples follow; the worker encodes the rest and ends.
  void end();

  // The stream (with `serial`) of the segment whose PCM is exactly `pcm`,
  // little-endian 16-bit samples at `sample_rate`; waits for the worker to
  // finish first. Nothing when no segment's PCM is `pcm`, the recording has
  // not ended or that segment's encoder failed. Safe from several threads.
  std::optional<std::string> stream_for(std::string_view pcm, uint32_t sample_rate,
                                        uint32_t serial);
  // The same with a fresh serial.
  std::optional<std::string> stream_for(std::string_view pcm, uint32_t sample_rate);

 private:
  void run(uint32_t capture_rate, int complexity);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::vector<float> pending_;
  // The worker wakes once this much is queued (100 ms), or at the end.
  size_t wake_samples_;
  bool ended_ = false;
  bool closing_ = false;
  bool done_ = false;
  // Set by the worker when done, then left as it is.
  std::optional<RecordingSegments> segments_;
  std::thread worker_;
};

// The encoder of the recording that stopped last, for the upload that
// follows; a recording that stops replaces it.
void keep_stopped_recording(std::shared_ptr<RecordingEncoder> encoder);
std::shared_ptr<RecordingEncoder> stopped_recording();

}  // namespace lorvo::system::stt
