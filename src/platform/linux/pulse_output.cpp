// Clip playback on PulseAudio: the open output is a connection with its own
// main loop (the feedback sounds never queue behind a recording's capture
// callbacks); a sink is one playback stream to the default sink, fed as the
// server asks for data and drained before it closes.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>

#include "platform/audio_output.h"
#include "platform/linux/pulse_connection.h"

namespace lorvo::platform::audio {
namespace pulse {
namespace {

// Playback starts once this much is buffered, so a clip is heard at once.
constexpr pa_usec_t kTargetLatencyUsec = 40 * 1000;

// Owns a connected stream and plays one clip at a time on the caller's thread, while the callbacks
// set in create_sink only signal that thread.
class PulseSink final : public OutputSink {
 public:
  // Takes over the caller's reference to `stream`, which create_sink hands in once it is ready.
  PulseSink(std::shared_ptr<PulseConnection> connection, pa_stream* stream)
      : connection_(std::move(connection)), stream_(stream) {}

  ~PulseSink() override {
    // The callbacks go first: they hold a raw pointer to the connection, and disconnecting changes
    // the stream's state, which would call them again.
    PulseConnection::Lock lock(*connection_);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

  // Blocks until the server has played the clip, so it must not run on the main loop's own thread.
  // An empty clip skips the write loop and goes straight to the drain.
  Status play_to_end(const DecodedAudio& audio) override {
    PulseConnection::Lock lock(*connection_);
    const auto* bytes = reinterpret_cast<const uint8_t*>(audio.samples.data());
    size_t total = audio.samples.size() * sizeof(float);
    size_t written = 0;
    while (written < total) {
      // Checked on each round, since a wake-up can also mean that the stream failed.
      if (pa_stream_get_state(stream_) != PA_STREAM_READY) return fail(connection_->last_error());
      size_t writable = pa_stream_writable_size(stream_);
      if (writable == static_cast<size_t>(-1)) return fail(connection_->last_error());
      // The server's buffer is full. The wait gives up the loop's lock while it sleeps, which lets
      // the write callback run and signal.
      if (writable == 0) {
        pa_threaded_mainloop_wait(connection_->loop());
        continue;
      }
      // With 20000 bytes to play and 15360 writable, the first round writes 15360 and the next at
      // most the remaining 4640.
      size_t n = std::min(writable, total - written);
      // Without a free callback the library copies the bytes, so `audio` need not outlive this
      // call.
      if (pa_stream_write(stream_, bytes + written, n, nullptr, 0, PA_SEEK_RELATIVE) < 0)
        return fail(connection_->last_error());
      written += n;
    }
    int success = 0;
    // Lives on this stack frame and is filled by the drain callback on the loop's thread.
    struct Wait {
      PulseConnection* connection;
      int* success;
    } wait{connection_.get(), &success};
    pa_operation* op = pa_stream_drain(
        stream_,
        [](pa_stream*, int ok, void* data) {
          auto* w = static_cast<Wait*>(data);
          *w->success = ok;
          w->connection->signal();
        },
        &wait);
    // The wait can succeed while the server reports a failed drain, so both results count.
    if (!connection_->wait(op) || !success) return fail(connection_->last_error());
    return {};
  }

 private:
  // Keeps the context and loop alive until the destructor has released the stream.
  std::shared_ptr<PulseConnection> connection_;
  pa_stream* stream_;
};

class PulseOutput final : public AudioOutput {
 public:
  explicit PulseOutput(std::shared_ptr<PulseConnection> connection)
      : connection_(std::move(connection)) {}

  // Returns a sink only once its stream is ready; until then each failure path here releases the
  // stream itself.
  Result<std::unique_ptr<OutputSink>> create_sink(uint16_t channels,
                                                  uint32_t sample_rate) override {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, sample_rate, static_cast<uint8_t>(channels)};
    if (!pa_sample_spec_valid(&spec)) return fail("invalid sample specification");
    PulseConnection::Lock lock(*connection_);
    pa_stream* stream = pa_stream_new(connection_->context(), "Feedback sound", &spec, nullptr);
    if (!stream) return fail(connection_->last_error());
    auto wake = [](pa_stream*, void* c) { static_cast<PulseConnection*>(c)->signal(); };
    // The raw pointer stays valid because the sink made below shares ownership of the connection.
    pa_stream_set_state_callback(stream, wake, connection_.get());
    pa_stream_set_write_callback(
        stream, [](pa_stream*, size_t, void* c) { static_cast<PulseConnection*>(c)->signal(); },
        connection_.get());
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    // For 48000 Hz stereo floats, 40 ms is 1920 frames of 8 bytes, so 15360 bytes.
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kTargetLatencyUsec, &spec));
    // The value -1 leaves these to the server; fragsize matters only for recording.
    attr.prebuf = attr.minreq = attr.fragsize = static_cast<uint32_t>(-1);
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(stream, nullptr, &attr, flags, nullptr, nullptr) < 0) {
      std::string error = connection_->last_error();
      pa_stream_unref(stream);
      return fail(error);
    }
    // Connecting is asynchronous: the state callback wakes this loop at each change until the
    // stream is ready or has failed.
    for (;;) {
      pa_stream_state_t state = pa_stream_get_state(stream);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) {
        // Copied before the cleanup calls, which could change the connection's last error.
        std::string error = connection_->last_error();
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_unref(stream);
        return fail(error);
      }
      pa_threaded_mainloop_wait(connection_->loop());
    }
    return std::unique_ptr<OutputSink>(std::make_unique<PulseSink>(connection_, stream));
  }

 private:
  std::shared_ptr<PulseConnection> connection_;
};

struct ServerDefaults {
  PulseConnection* connection;
  bool has_sink = false;
};

}  // namespace
}  // namespace pulse

// Asks the server for its default sink before returning, so a machine without one fails here and
// not at the first clip.
Result<std::unique_ptr<AudioOutput>> open_default_output() {
  auto connection = pulse::PulseConnection::connect(nullptr, "Lorvo feedback");
  if (!connection) return fail(std::move(connection).error());
  pulse::ServerDefaults defaults{connection->get()};
  {
    // The scope releases the lock before the connection is moved into the output below.
    pulse::PulseConnection::Lock lock(**connection);
    pa_operation* op = pa_context_get_server_info(
        (*connection)->context(),
        [](pa_context*, const pa_server_info* info, void* data) {
          auto* d = static_cast<pulse::ServerDefaults*>(data);
          // Missing server info, a null name and an empty name all count as no device.
          d->has_sink = info && info->default_sink_name && *info->default_sink_name;
          d->connection->signal();
        },
        &defaults);
    if (!(*connection)->wait(op)) return fail((*connection)->last_error());
  }
  if (!defaults.has_sink) return fail("no default output device");
  return std::unique_ptr<AudioOutput>(std::make_unique<pulse::PulseOutput>(std::move(*connection)));
}

}  // namespace lorvo::platform::audio
