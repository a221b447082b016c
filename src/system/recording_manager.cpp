/*
 * Runs one audio capture at a time, from choosing a device to handing back its samples. A start
 * lists the devices once, tries the cached one, then the ranked candidates, and stores the first
 * that plays in active_. A stop takes it out of active_, seals and empties its buffer, and leaves
 * closing the stream to another thread, which the next start waits for. active_mutex_ is held
 * throughout both, while the preference and the device cache have their own locks and can change
 * during a probe.
 */
#include "system/recording_manager.h"

#include "platform/audio_devices.h"
#include "platform/recording_resume.h"
#include "system/stt/recording_encoder.h"
#include "utils/logging.h"

namespace lorvo::system {

using platform::audio::DeviceCandidate;
using platform::audio::DeviceListing;
using platform::audio::InputDeviceInfo;
using platform::audio::RecordingError;

namespace {

constexpr std::string_view kTarget = "desktop_lib::platform::audio";

std::string display_name(const std::optional<std::string>& name) {
  return name ? *name : std::string(platform::audio::kUnknownDeviceName);
}

// A refused configuration or format is a warning, while a stream that fails to build or start is
// an error. Other kinds are not logged here, but start_ranked still keeps them as the last error.
void log_candidate_failure(const std::string& name, const RecordingError& error) {
  switch (error.kind()) {
    case RecordingError::Kind::kStreamConfig:
      logging::warn(kTarget, "device '{}' rejected default config: {}", name, error.detail());
      return;
    case RecordingError::Kind::kUnsupportedFormat:
      logging::warn(kTarget, "device '{}' has unsupported sample format: {}", name,
                    platform::audio::sample_format_name(error.format()));
      return;
    case RecordingError::Kind::kStreamBuild:
      logging::error(kTarget, "failed to build stream for '{}': {}", name, error.message());
      return;
    case RecordingError::Kind::kStreamPlay:
      logging::error(kTarget, "failed to start stream for '{}': {}", name, error.detail());
      return;
    default:
      return;
  }
}

// The device of the listing whose name matches `name` in ASCII lower case:
// the default input first, then the first listed one.
const InputDeviceInfo* find_by_name(const DeviceListing& listing, const std::string& name) {
  std::string wanted = platform::audio::ascii_lower(name);
  auto matches = [&](const InputDeviceInfo& d) {
    return d.name && platform::audio::ascii_lower(*d.name) == wanted;
  };
  // The returned pointer aims into `listing`, so it is valid only as long as the listing is. A
  // device without a name never matches.
  if (listing.default_input && matches(*listing.default_input)) return &*listing.default_input;
  for (const InputDeviceInfo& device : listing.inputs)
    if (matches(device)) return &device;
  return nullptr;
}

}  // namespace

// One running capture. Releasing it pauses and closes its stream.
struct RecordingManager::ActiveRecording {
  std::unique_ptr<platform::audio::InputStream> stream;
  std::shared_ptr<platform::audio::SampleBuffer> buffer;
  // Encodes the upload's stream as the samples come.
  std::shared_ptr<stt::RecordingEncoder> encoder;
  uint32_t sample_rate = 0;
  // Stays 0 until start() assigns the real id, which begins at 1.
  uint64_t id = 0;
  Emitters emitters;

  // Pauses and closes the stream; after it no data callback runs.
  void close_stream() {
    // Makes a second call harmless: the closing thread calls this directly, and the destructor
    // calls it again.
    if (!stream) return;
    // A failed pause is only logged, because the stream has to be released either way.
    if (auto paused = stream->pause(); !paused)
      logging::error(kTarget, "failed to pause input stream: {}", paused.error());
    stream.reset();
  }

  ~ActiveRecording() { close_stream(); }
};

RecordingManager::RecordingManager(std::shared_ptr<platform::audio::AudioHost> host)
    : host_(std::move(host)) {}

// Defined here because ActiveRecording is complete only in this file. Members go in reverse order
// of declaration: closing_ first, whose destructor waits for the closing thread, then a capture
// still running, and host_ last, so the streams are closed before the manager lets go of its host.
RecordingManager::~RecordingManager() = default;

std::shared_ptr<RecordingManager> RecordingManager::create() {
  return std::make_shared<RecordingManager>(platform::audio::default_host());
}

Result<std::unique_ptr<RecordingManager::ActiveRecording>, RecordingError>
RecordingManager::try_device(const InputDeviceInfo& device, const Emitters& emitters) {
  // The listing carries either the device's configuration or the reason it could not be had; the
  // reason becomes this candidate's error.
  if (!device.default_config)
    return fail(RecordingError::stream_config(device.default_config.error()));
  const platform::audio::StreamConfig& config = *device.default_config;
  if (!platform::audio::is_capturable(config.format))
    return fail(RecordingError::unsupported_format(config.format));
  auto buffer = std::make_shared<platform::audio::SampleBuffer>();
  auto encoder = std::make_shared<stt::RecordingEncoder>(config.sample_rate);
  // The encoder is attached before the stream is built, so that no sample can arrive ahead of it.
  buffer->sink = encoder;
  auto stream = platform::audio::build_input_stream(*host_, device, config, buffer, emitters.levels,
                                                    emitters.chunks);
  if (!stream) return fail(std::move(stream).error());
  // On failure the local stream is destroyed on return, so the next candidate does not compete
  // with a half-started one.
  if (auto played = (*stream)->play(); !played)
    return fail(RecordingError::stream_play(played.error()));
  auto active = std::make_unique<ActiveRecording>();
  active->stream = std::move(*stream);
  active->buffer = std::move(buffer);
  active->encoder = std::move(encoder);
  active->sample_rate = config.sample_rate;
  // Copies shared pointers: all the devices tried in one start use the same emitters.
  active->emitters = emitters;
  return active;
}

std::unique_ptr<RecordingManager::ActiveRecording> RecordingManager::start_cached(
    const DeviceListing& listing, const std::optional<std::string>& preferred_key,
    const Emitters& emitters) {
  // The name is copied out and the lock released before probing. Holding it would deadlock in
  // cache_successful_device, which locks the same non-recursive mutex, and would block
  // clear_device_cache for as long as the device takes to open.
  std::optional<std::string> cached;
  {
    std::lock_guard lock(cache_mutex_);
    cached = cached_device_;
  }
  if (!cached) return nullptr;
  // A preference overrides the cache. With "USB Mic" cached and "Built-in" preferred, "built-in"
  // differs from "usb mic", so the ranked search runs instead. Without a preference any cached
  // name will do.
  if (preferred_key && *preferred_key != platform::audio::ascii_lower(*cached)) return nullptr;
  const InputDeviceInfo* device = find_by_name(listing, *cached);
  if (!device) return nullptr;
  auto active = try_device(*device, emitters);
  // The error ends here: null sends start() on to the ranked candidates. The cached name stays
  // until another device succeeds and replaces it.
  if (!active) {
    logging::warn(kTarget, "cached device '{}' failed: {}", *cached, active.error().message());
    return nullptr;
  }
  logging::info(kTarget, "started on device '{}'", *cached);
  logging::info(kTarget, "using cached device '{}' via host {}", *cached, host_->name());
  cache_successful_device(*cached);
  return std::move(*active);
}

Result<std::unique_ptr<RecordingManager::ActiveRecording>, RecordingError>
RecordingManager::start_ranked(const DeviceListing& listing,
                               const std::optional<std::string>& preferred_name,
                               const Emitters& emitters) {
  std::optional<std::string> preferred_key;
  if (preferred_name) preferred_key = platform::audio::ascii_lower(*preferred_name);
  std::vector<DeviceCandidate> candidates =
      platform::audio::device_candidates(listing, preferred_key);
  platform::audio::sort_for_start(candidates);

  // Holds only the latest failure, which is what the caller gets when every candidate fails. If
  // there were no candidates it stays empty, and the result is input_device_unavailable.
  std::optional<RecordingError> last_error;
  for (const DeviceCandidate& candidate : candidates) {
    std::string name = display_name(candidate.name);
    if (candidate.caution)
      logging::debug(kTarget, "deprioritising device '{}' ({}); will try if others fail", name,
                     *candidate.caution);
    auto active = try_device(candidate.device, emitters);
    if (!active) {
      // Logged first, because the next statement moves the error out.
      log_candidate_failure(name, active.error());
      last_error = std::move(active).error();
      continue;
    }
    if (candidate.preferred)
      logging::info(kTarget, "using preferred input device '{}' via host {}", name, host_->name());
    else if (preferred_name)
      logging::warn(kTarget, "preferred input '{}' not available; using '{}' via host {}",
                    *preferred_name, name, host_->name());
    else
      logging::info(kTarget, "using input device '{}' via host {}", name, host_->name());
    // A fallback is cached too, but while the preference stands start_cached rejects the differing
    // name, so the preferred device gets another chance on each start. A nameless device is stored
    // under its placeholder, which find_by_name does not match to it, so the next start ranks the
    // devices again.
    cache_successful_device(name);
    return std::move(*active);
  }
  RecordingError error = last_error ? *last_error : RecordingError::input_device_unavailable();
  logging::warn(kTarget, "host {} did not yield a usable input device: {}", host_->name(),
                error.message());
  return fail(std::move(error));
}

Result<void, RecordingError> RecordingManager::start(
    std::optional<platform::audio::SamplesCallback> on_levels,
    std::optional<platform::audio::SamplesCallback> on_chunk) {
  std::optional<std::string> preferred_name;
  {
    // The preference is copied before active_mutex_ is taken, so a change made while this start
    // waits or probes applies to the next one.
    std::lock_guard lock(preferred_mutex_);
    if (preferred_) preferred_name = platform::audio::trim(*preferred_);
  }
  if (preferred_name && preferred_name->empty()) preferred_name.reset();

  std::lock_guard lock(active_mutex_);
  if (active_) return fail(RecordingError::already_recording());
  // Keeps the old stream and the new one from being open together. The future stays valid after
  // waiting, so later waits return at once.
  if (closing_.valid()) closing_.wait();

  Emitters emitters;
  // Without a callback the emitter stays null; stop() checks for that before flushing.
  if (on_levels)
    emitters.levels = std::make_shared<platform::audio::LevelEmitter>(std::move(*on_levels));
  if (on_chunk)
    emitters.chunks = std::make_shared<platform::audio::ChunkEmitter>(std::move(*on_chunk));

  DeviceListing listing = host_->list_devices();
  std::optional<std::string> preferred_key;
  if (preferred_name) preferred_key = platform::audio::ascii_lower(*preferred_name);
  if (auto cached = start_cached(listing, preferred_key, emitters)) {
    active_ = std::move(cached);
  } else {
    auto ranked = start_ranked(listing, preferred_name, emitters);
    // Nothing has been stored yet, so a failed start leaves the manager idle and uses up no id.
    if (!ranked) return fail(std::move(ranked).error());
    active_ = std::move(*ranked);
  }
  // The stream is already running, but active_mutex_ is still held, so neither stop() nor
  // samples_since() can see the capture without its id.
  active_->id = ++last_id_;
  return {};
}

Result<platform::audio::Recording, RecordingError> RecordingManager::stop() {
  std::lock_guard lock(active_mutex_);
  if (!active_) return fail(RecordingError::not_recording());
  // From here the manager counts as not recording, though a new start still waits for the lock
  // until this function returns.
  std::unique_ptr<ActiveRecording> active = std::move(active_);
  // What the server has delivered goes into the buffer, which is then sealed
  // and taken; the samples gathered since the last chunk still leave as one.
  // Pausing and closing the stream (server round trips) happen after the
  // reply, off this thread.
  if (active->stream) active->stream->read_pending();
  platform::audio::Recording recording;
  {
    // Sealing and taking the samples share one locked section, so nothing can be added between
    // them and be lost.
    std::lock_guard buffer_lock(active->buffer->mutex);
    active->buffer->sealed = true;
    recording.samples = std::move(active->buffer->samples);
  }
  // Sealed: the encoder has had every sample the recording hands back.
  active->encoder->end();
  auto dropped = stt::keep_stopped_recording(active->id, active->encoder);
  if (active->emitters.chunks) active->emitters.chunks->flush();
  // These fields must be read before `active` is moved into the closing task below.
  recording.sample_rate = active->sample_rate;
  recording.id = active->id;
  if (closing_.valid()) closing_.wait();
  // The closed recording is released on the closing thread too: it holds
  // the event emitters, which must go while the runtime still runs, not
  // whenever the next stop or the manager's end drops this future. So is the
  // encoder of an older recording no longer kept, whose end frees every
  // packet that recording made (a minute's take a millisecond).
  closing_ =
      std::async(std::launch::async, [closed = std::shared_ptr<ActiveRecording>(std::move(active)),
                                      dropped = std::move(dropped)]() mutable {
        // Closing comes first, since data callbacks must have ended before the buffer, encoder and
        // emitters they use are released.
        closed->close_stream();
        closed.reset();
        dropped.clear();
      });
  return recording;
}

std::optional<platform::audio::RecordedSince> RecordingManager::samples_since(uint64_t id,
                                                                              size_t offset) {
  // Locks active_mutex_ before the buffer's mutex, the same order as stop(); reversing it in one
  // place could deadlock. Holding the first also keeps the capture alive while its samples are
  // copied.
  std::lock_guard lock(active_mutex_);
  if (!active_) return std::nullopt;
  platform::audio::RecordedSince since;
  since.id = active_->id;
  since.sample_rate = active_->sample_rate;
  std::lock_guard buffer_lock(active_->buffer->mutex);
  const std::vector<float>& held = active_->buffer->samples;
  // The result must not exceed held.size(), because it is used as an iterator offset. With 48000
  // samples held and an offset of 32000, the last 16000 are copied; an offset equal to the size
  // gives none.
  since.offset = platform::audio::resume_offset(active_->id, held.size(), id, offset);
  since.samples.assign(held.begin() + static_cast<std::ptrdiff_t>(since.offset), held.end());
  return since;
}

void RecordingManager::set_preferred_input_device(std::optional<std::string> name) {
  {
    std::lock_guard lock(preferred_mutex_);
    // No name, or one that is blank after trimming, therefore means no preference.
    preferred_.reset();
    if (name) {
      std::string trimmed = platform::audio::trim(*name);
      if (!trimmed.empty()) preferred_ = std::move(trimmed);
    }
  }
  // Called after preferred_mutex_ is released, so the two locks are never nested. A running
  // capture keeps its device; only later starts are affected.
  clear_device_cache();
}

void RecordingManager::clear_device_cache() {
  {
    std::lock_guard lock(cache_mutex_);
    cached_device_.reset();
  }
  logging::debug(kTarget, "device cache cleared");
}

std::optional<uint32_t> RecordingManager::current_sample_rate() {
  // Waits while a start is probing or a stop is finishing, since both hold this lock.
  std::lock_guard lock(active_mutex_);
  if (!active_) return std::nullopt;
  return active_->sample_rate;
}

void RecordingManager::cache_successful_device(std::string name) {
  std::lock_guard lock(cache_mutex_);
  cached_device_ = std::move(name);
}

}  // namespace lorvo::system
