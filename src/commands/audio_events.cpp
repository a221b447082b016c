/*
 * Turns the recorder's float buffers into "recording_level" and "audio_chunk" events for the
 * pages. A buffer enters through a callback, passes the listener check and moves into a task on
 * the application's one queue, where its JSON is built and emitted. RecordingEvents lasts as long
 * as the callbacks that share it, while the queue sits in the application's state and serves later
 * recordings too. drain() covers only what was posted before it, so it belongs after the recorder
 * has stopped.
 */
#include "commands/audio_events.h"

#include <boost/asio/post.hpp>

#include <chrono>
#include <future>
#include <mutex>

#include "utils/float_format.h"
#include "utils/logging.h"

namespace lorvo::commands {
namespace {

constexpr std::string_view kTarget = "desktop_lib::commands";
// A stop waits at most this long for the queued events (the runtime may be
// shutting down).
constexpr auto kDrainTimeout = std::chrono::seconds(2);

nlohmann::ordered_json float_array(const std::vector<float>& values) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  out.get_ref<nlohmann::ordered_json::array_t&>().reserve(values.size());
  // A bare float would be widened to double and 0.1f printed as 0.10000000149011612, hence the
  // conversion of each value.
  for (float v : values) out.push_back(utils::json_f32(v));
  return out;
}

void send(framework::AppHandle& app, std::string_view event,
          const nlohmann::ordered_json& payload) {
  // This runs as a task on the runtime's io_context, where an escaping exception would leave
  // through the thread running it. A failed event is logged and dropped.
  try {
    app.emit(event, payload);
  } catch (const std::exception& e) {
    logging::error(kTarget, "Failed to emit {} event: {}", event, e.what());
  }
}

}  // namespace

nlohmann::ordered_json recording_level_payload(const std::vector<float>& levels) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["levels"] = float_array(levels);
  return out;
}

nlohmann::ordered_json audio_chunk_payload(const std::vector<float>& samples) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["samples"] = float_array(samples);
  return out;
}

std::shared_ptr<RecordingEventQueue> RecordingEventQueue::of(framework::AppHandle& app) {
  static std::mutex making;
  // Looking up and making the queue must be one step: two threads that each made one would break
  // the common order of events.
  std::lock_guard lock(making);
  if (auto queue = app.state().get<RecordingEventQueue>()) return queue;
  app.state().manage(std::make_shared<RecordingEventQueue>(app.runtime().io()));
  return app.state().get<RecordingEventQueue>();
}

void RecordingEventQueue::drain() {
  // A stopped runtime runs nothing more: waiting would only hold up the quit.
  if (strand_.get_inner_executor().context().stopped()) return;
  // Pairs with the release decrement in post(), which happens once a task has ended, even by an
  // exception.
  if (queued_->load(std::memory_order_acquire) == 0) return;
  // Shared with the marker task, which may still run after the wait below has timed out.
  auto drained = std::make_shared<std::promise<void>>();
  auto future = drained->get_future();
  // The strand runs tasks in order: with three events queued, this marker runs fourth. Calling
  // drain() from a task on the same strand would block the marker until the timeout.
  boost::asio::post(strand_, [drained] { drained->set_value(); });
  future.wait_for(kDrainTimeout);
}

RecordingEvents::RecordingEvents(framework::AppHandle& app)
    : app_(app),
      levels_sink_(app.state().get<platform::audio::AudioLevelsSink>()),
      listeners_(app.state().get<framework::events::ListenerRegistry>()),
      queue_(RecordingEventQueue::of(app)) {
  app_.keep_pages_asking(true);
}

// Runs when the last callback holding this object is released, which ends the request made in the
// constructor.
RecordingEvents::~RecordingEvents() { app_.keep_pages_asking(false); }

void RecordingEvents::on_levels(std::vector<float> levels) {
  // The overlay is served before the listener check, so it gets levels even when no page listens,
  // and before the vector is moved away.
  if (levels_sink_) levels_sink_->set_audio_levels(levels);
  if (!listened("recording_level")) return;
  // The task holds the application's address and not this object, so it may run after the
  // recording's events are gone; the application must outlive the queue.
  queue_->post([app = &app_, levels = std::move(levels)] {
    send(*app, "recording_level", recording_level_payload(levels));
  });
}

void RecordingEvents::on_chunk(std::vector<float> samples) {
  // The chunks are for streaming transcription, which listens only while
  // it streams; most recordings build none.
  if (!listened("audio_chunk")) return;
  queue_->post([app = &app_, samples = std::move(samples)] {
    send(*app, "audio_chunk", audio_chunk_payload(samples));
  });
}

bool RecordingEvents::listened(std::string_view event) const {
  return !listeners_ || listeners_->anyone_listens(event);
}

platform::audio::SamplesCallback RecordingEvents::levels_callback(
    std::shared_ptr<RecordingEvents> events) {
  return [events = std::move(events)](std::vector<float> levels) {
    events->on_levels(std::move(levels));
  };
}

platform::audio::SamplesCallback RecordingEvents::chunk_callback(
    std::shared_ptr<RecordingEvents> events) {
  return [events = std::move(events)](std::vector<float> samples) {
    events->on_chunk(std::move(samples));
  };
}

}  // namespace lorvo::commands
