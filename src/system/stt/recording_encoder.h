// The cloud upload's Ogg Opus streams, encoded while the recording is made: a
// worker turns the captured samples into the upload's 16 kHz 16-bit form and
// encodes each frame once it is final, for every segment the interface will
// upload (the whole recording up to 60 s, else 60 s segments every 55 s;
// recording_segments.h), so that at the stop only the last frames are left.
// An upload that names a range of the recording's capture samples uses the
// stream of the segment that is exactly that range; one that brings PCM uses
// a stream only when that PCM is byte for byte the segment's PCM encoded
// here. Anything else is encoded afresh.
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
  // The stream (with `serial`) of the segment that is exactly the capture
  // samples [start, end); waits for the worker to finish first. Nothing
  // when no segment is that range, the recording has not ended or that
  // segment's encoder failed. No PCM is made or compared: the segment's
  // PCM is what the upload makes of those samples.
  std::optional<std::string> stream_for_range(size_t start, size_t end, uint32_t serial);

 private:
  void run(uint32_t capture_rate, int complexity);
  // The finished segments, once the worker is done; none before the end.
  const RecordingSegments* finished_segments();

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

// The encoders of the recordings that stopped last, by recording id, for
// the uploads that follow: the newest kKeptEncoders, so the upload of a
// dictation still finishing when the next one stops is served too. Returns
// the encoders no longer kept, for the caller to let go where the wait does
// not matter: an encoder's end frees every packet its recording made.
inline constexpr size_t kKeptEncoders = 2;
std::vector<std::shared_ptr<RecordingEncoder>> keep_stopped_recording(
    uint64_t recording_id, std::shared_ptr<RecordingEncoder> encoder);
// The newest.
std::shared_ptr<RecordingEncoder> stopped_recording();
// Recording `recording_id`'s, while it is kept.
std::shared_ptr<RecordingEncoder> stopped_recording(uint64_t recording_id);

}  // namespace lorvo::system::stt
