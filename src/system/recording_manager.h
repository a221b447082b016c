// The recorder: picks the input device for each dictation (the device the
// user prefers, else the one that last worked, else the ranked candidates,
// falling back down the list when one fails), runs one capture at a time and
// hands back all of its samples at the device's own rate. Starts and stops
// are serialised by one lock and block while devices are probed, so callers
// run them on the blocking pool.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/audio_host.h"
#include "platform/audio_sample_path.h"
#include "platform/recorder.h"

namespace lorvo::system {

class RecordingManager final : public platform::audio::Recorder {
 public:
  explicit RecordingManager(std::shared_ptr<platform::audio::AudioHost> host);
  ~RecordingManager() override;
  // Idle, with no device chosen, on the process's audio host.
  static std::shared_ptr<RecordingManager> create();

  Result<void, platform::audio::RecordingError> start(
      std::optional<platform::audio::SamplesCallback> on_levels,
      std::optional<platform::audio::SamplesCallback> on_chunk) override;
  Result<platform::audio::Recording, platform::audio::RecordingError> stop() override;
  std::optional<platform::audio::RecordedSince> samples_since(uint64_t id, size_t offset) override;
  void set_preferred_input_device(std::optional<std::string> name) override;
  void clear_device_cache() override;
  std::optional<uint32_t> current_sample_rate() override;

 private:
  struct ActiveRecording;
  struct Emitters {
    std::shared_ptr<platform::audio::LevelEmitter> levels;
    std::shared_ptr<platform::audio::ChunkEmitter> chunks;
  };

  Result<std::unique_ptr<ActiveRecording>, platform::audio::RecordingError> try_device(
      const platform::audio::InputDeviceInfo& device, const Emitters& emitters);
  std::unique_ptr<ActiveRecording> start_cached(const platform::audio::DeviceListing& listing,
                                                const std::optional<std::string>& preferred_key,
                                                const Emitters& emitters);
  Result<std::unique_ptr<ActiveRecording>, platform::audio::RecordingError> start_ranked(
      const platform::audio::DeviceListing& listing,
      const std::optional<std::string>& preferred_name, const Emitters& emitters);
  void cache_successful_device(std::string name);

  std::shared_ptr<platform::audio::AudioHost> host_;
  std::mutex active_mutex_;
  std::unique_ptr<ActiveRecording> active_;
  // The id of the last recording started.
  uint64_t last_id_ = 0;
  // The stream of the last stopped recording, closing after the stop replied;
  // a new start waits for it.
  std::future<void> closing_;
  std::mutex preferred_mutex_;
  std::optional<std::string> preferred_;
  std::mutex cache_mutex_;
  std::optional<std::string> cached_device_;
};

}  // namespace lorvo::system
