// The audio commands: start and stop a recording (the live level and chunk
// events are wired here) and read what it holds so far, the microphone
// list, the feedback sounds and the system output volume. Device work runs
// on the blocking pool; the volume commands also keep their calls' order,
// so a dim followed by a restore never lands the other way round.
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <chrono>

#include "commands/audio_events.h"
#include "commands/recording_tail.h"
#include "commands/registry.h"
#include "domain/audio_clip.h"
#include "domain/start_recording_args.h"
#include "domain/start_recording_response.h"
#include "framework/binary_reply.h"
#include "framework/dispatcher.h"
#include "platform/accessibility.h"
#include "platform/audio_devices.h"
#include "platform/frontmost_app.h"
#include "platform/recorder.h"
#include "platform/volume.h"
#include "system/audio_feedback.h"
#include "system/last_recording.h"
#include "utils/logging.h"

namespace lorvo::commands {
namespace {

using platform::audio::Recorder;
using platform::audio::RecordingError;

constexpr std::string_view kTarget = "desktop_lib::commands";
constexpr uint32_t kFallbackSampleRate = 16000;

// Runs the volume commands one after another, in the order they came.
struct VolumeQueue {
  explicit VolumeQueue(app::Runtime& runtime)
      : strand(boost::asio::make_strand(runtime.blocking_pool())) {}
  boost::asio::strand<boost::asio::thread_pool::executor_type> strand;
};

std::shared_ptr<VolumeQueue> volume_queue(framework::AppHandle& app) {
  if (auto queue = app.state().get<VolumeQueue>()) return queue;
  app.state().manage(std::make_shared<VolumeQueue>(app.runtime()));
  return app.state().get<VolumeQueue>();
}

// The text of a dictation goes into the field focused now: it is found
// while the user speaks, not when the text is ready.
void find_focus_ahead(Context& ctx) {
  auto accessibility = ctx.state<platform::Accessibility>("accessibility");
  if (!accessibility) return;
  ctx.app().runtime().spawn_blocking([a = *accessibility] { a->find_focus_ahead(); });
}

// So is the application in front: its first lookup for a window reads the
// installed desktop entries and draws the window's icon, which the lookup
// at the release then finds done.
void look_up_front_app_ahead(Context& ctx) {
  ctx.app().runtime().spawn_blocking([] { (void)platform::get_current_app_info(); });
}

Result<json> start_recording(Context& ctx) {
  auto args = ctx.optional_arg<domain::StartRecordingArgs>("args");
  if (!args) return fail(std::move(args).error());
  auto recorder = ctx.state<Recorder>("recorder");
  if (!recorder) return fail(std::move(recorder).error());
  try {
    std::optional<std::string> preferred;
    if (*args) preferred = (*args)->preferred_microphone;
    (*recorder)->set_preferred_input_device(preferred);
    auto events = std::make_shared<RecordingEvents>(ctx.app());
    auto started = (*recorder)->start(RecordingEvents::levels_callback(events),
                                      RecordingEvents::chunk_callback(events));
    events.reset();
    if (!started && started.error().kind() != RecordingError::Kind::kAlreadyRecording) {
      std::string message = started.error().message();
      logging::error(kTarget, "Failed to start recording via command: {}", message);
      return fail(message);
    }
    find_focus_ahead(ctx);
    look_up_front_app_ahead(ctx);
    uint32_t rate = (*recorder)->current_sample_rate().value_or(kFallbackSampleRate);
    return to_json(domain::StartRecordingResponse{rate});
  } catch (const std::exception& e) {
    return fail(fmt::format("Recording task panicked: {}", e.what()));
  }
}

// Without arguments the reply is the whole recording. A caller that names
// the recording instead of taking it ("withSamples": false) gets no samples,
// only the recording's id, rate and length: the cloud upload and the audio
// store name it, and a page that needs samples reads them by name
// (read_recording). A page that gathered the samples while the recording ran
// names it and how much it holds ("recordingId", "offset") and gets the rest
// only (recording_tail.h). Every reply names the recording, which stays held
// (system/last_recording.h).
Result<json> stop_recording(Context& ctx) {
  auto held = held_samples_arg(ctx);
  if (!held) return fail(std::move(held).error());
  auto with_samples = ctx.optional_arg<bool>("withSamples");
  if (!with_samples) return fail(std::move(with_samples).error());
  auto recorder = ctx.state<Recorder>("recorder");
  if (!recorder) return fail(std::move(recorder).error());
  try {
    const auto began = std::chrono::steady_clock::now();
    auto stopped = (*recorder)->stop();
    if (stopped) {
      RecordingEventQueue::of(ctx.app())->drain();
      const size_t length = stopped->samples.size();
      json reply = with_samples->value_or(true)
                       ? samples_since_reply(stopped->samples, stopped->sample_rate, stopped->id,
                                             held->value_or(HeldSamples{}))
                       : samples_since_reply({}, stopped->sample_rate, stopped->id, HeldSamples{});
      reply["length"] = length;
      size_t sent = reply["samples"].get_binary().size() / sizeof(float);
      logging::info(
          kTarget, "stop_recording: {} samples at {} Hz in {:.1f} ms, {} sent", length,
          stopped->sample_rate,
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
              .count(),
          sent);
      system::keep_last_recording({stopped->id, stopped->sample_rate, std::move(stopped->samples)});
      return reply;
    }
    if (stopped.error().kind() == RecordingError::Kind::kNotRecording) return samples_reply({}, 0);
    std::string message = stopped.error().message();
    logging::error(kTarget, "Failed to stop recording via command: {}", message);
    return fail(message);
  } catch (const std::exception& e) {
    return fail(fmt::format("Recording task panicked: {}", e.what()));
  }
}

// What a recording holds past what the page has ("recordingId", "offset",
// both optional): a recording that stopped and is still held when it is
// named, otherwise the running one; with neither, no samples, rate 0 and
// recording 0.
Result<json> read_recording(Context& ctx) {
  auto held = held_samples_arg(ctx);
  if (!held) return fail(std::move(held).error());
  HeldSamples from = held->value_or(HeldSamples{});
  if (from.recording_id != 0) {
    if (auto stopped = system::last_recording_whole(from.recording_id))
      return samples_since_reply(stopped->samples, stopped->sample_rate, from.recording_id, from);
  }
  auto recorder = ctx.state<Recorder>("recorder");
  if (!recorder) return fail(std::move(recorder).error());
  auto since = (*recorder)->samples_since(from.recording_id, from.offset);
  if (!since) return samples_since_reply({}, 0, 0, HeldSamples{});
  return samples_since_reply(*since);
}

void list_microphones(std::shared_ptr<Context> ctx, Completion done) {
  ctx->app().runtime().spawn_blocking([done = std::move(done)] {
    json rows = json::array();
    for (const auto& row : platform::audio::list_input_devices())
      rows.push_back(domain::to_json(row));
    done(std::move(rows));
  });
}

Result<json> play_audio(Context& ctx) {
  auto clip = ctx.arg<domain::AudioClip>("clip");
  if (!clip) return fail(std::move(clip).error());
  system::audio_feedback::play_clip(system::audio_feedback::clip_bytes(*clip));
  return json(nullptr);
}

void get_system_volume(std::shared_ptr<Context> ctx, Completion done) {
  boost::asio::post(volume_queue(ctx->app())->strand, [done = std::move(done)] {
    auto volume = platform::volume::get_system_volume();
    if (!volume) {
      logging::error(kTarget, "Failed to read the system volume: {}", volume.error());
      return done(fail(std::move(volume).error()));
    }
    done(json(*volume));
  });
}

void set_system_volume(std::shared_ptr<Context> ctx, Completion done) {
  auto volume = ctx->arg<double>("volume");
  if (!volume) return done(fail(std::move(volume).error()));
  double clamped = std::clamp(*volume, 0.0, 1.0);
  boost::asio::post(volume_queue(ctx->app())->strand, [clamped, done = std::move(done)] {
    auto set = platform::volume::set_system_volume(clamped);
    if (!set) {
      logging::error(kTarget, "Failed to set the system volume: {}", set.error());
      return done(fail(set.error()));
    }
    done(json(nullptr));
  });
}

}  // namespace

void register_audio_commands(CommandTable& table) {
  table.add_async("start_recording", start_recording);
  table.add_async("stop_recording", stop_recording);
  table.add_async("read_recording", read_recording);
  table.add_sync_callback("list_microphones", list_microphones);
  table.add_sync("play_audio", play_audio);
  table.add_sync_callback("get_system_volume", get_system_volume);
  table.add_sync_callback("set_system_volume", set_system_volume);
}

}  // namespace lorvo::commands
