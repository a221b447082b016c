// The live events of one recording. The recorder's level and chunk callbacks
// run on the capture thread; they store the levels for the pill and queue the
// values, and the JSON payloads are built and sent in arrival order on the
// application's recording event queue, so the capture thread never waits
// for the pages.
// An event no page listens to is neither queued nor built (an application
// without a listener registry in its state gets every event).
#pragma once

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <memory>
#include <vector>

#include "framework/app_handle.h"
#include "framework/events.h"
#include "platform/audio_levels_sink.h"
#include "platform/recorder.h"

namespace lorvo::commands {

// The one queue the live events of every recording of an application go
// out on, in order. A stop drains it before it replies, so a recording's
// last chunk reaches the pages before its stop completes, whichever thread
// lets the recording's events go and whenever.
class RecordingEventQueue {
 public:
  explicit RecordingEventQueue(boost::asio::io_context& io)
      : strand_(boost::asio::make_strand(io)) {}

  // The application's queue, made on first use.
  static std::shared_ptr<RecordingEventQueue> of(framework::AppHandle& app);

  template <class Task>
  void post(Task&& task) {
    queued_->fetch_add(1, std::memory_order_relaxed);
    boost::asio::post(strand_, [queued = queued_, task = std::forward<Task>(task)]() mutable {
      struct Ran {
        std::atomic<size_t>& queued;
        ~Ran() { queued.fetch_sub(1, std::memory_order_release); }
      } ran{*queued};
      task();
    });
  }
  // Waits (a bounded while) until everything queued so far has been sent;
  // returns at once when nothing is queued (no wake-up of a runtime thread
  // for the stop to wait on) or when the runtime no longer runs.
  void drain();

 private:
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  // Posted and not yet run.
  std::shared_ptr<std::atomic<size_t>> queued_ = std::make_shared<std::atomic<size_t>>(0);
};

// The events of one recording, which live as long as it does; meanwhile the
// pages keep asking for events, so its key release reaches them at once.
class RecordingEvents {
 public:
  explicit RecordingEvents(framework::AppHandle& app);
  ~RecordingEvents();
  RecordingEvents(const RecordingEvents&) = delete;
  RecordingEvents& operator=(const RecordingEvents&) = delete;

  // Capture thread: hands the levels to the overlay, then queues
  // "recording_level".
  void on_levels(std::vector<float> levels);
  // Capture thread: queues "audio_chunk".
  void on_chunk(std::vector<float> samples);

  // Callbacks for Recorder::start that keep `events` alive.
  static platform::audio::SamplesCallback levels_callback(std::shared_ptr<RecordingEvents> events);
  static platform::audio::SamplesCallback chunk_callback(std::shared_ptr<RecordingEvents> events);

 private:
  bool listened(std::string_view event) const;

  framework::AppHandle& app_;
  std::shared_ptr<platform::audio::AudioLevelsSink> levels_sink_;
  std::shared_ptr<const framework::events::ListenerRegistry> listeners_;
  std::shared_ptr<RecordingEventQueue> queue_;
};

// {"levels":[...]} and {"samples":[...]}: shortest float forms, non-finite
// values as null.
nlohmann::ordered_json recording_level_payload(const std::vector<float>& levels);
nlohmann::ordered_json audio_chunk_payload(const std::vector<float>& samples);

}  // namespace lorvo::commands
