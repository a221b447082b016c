// The audio host on PulseAudio. A device is a source, named by its
// description; monitor sources (the echo of an output) are never inputs. The
// default input and output are the server's default source and sink. Input
// streams are bound to their source (PA_STREAM_DONT_MOVE), so a microphone
// that goes away fails the stream instead of silently moving the recording to
// another device.
#include <pulse/pulseaudio.h>

#include <atomic>

#include "platform/audio_host.h"
#include "platform/linux/pulse_connection.h"

namespace lorvo::platform::audio {
namespace pulse {
namespace {

// How much the server gathers before it hands the capture a packet, each
// one a wake-up of the capture thread: a third of the 48 ms level interval,
// so a level report still leaves about every 48 ms (a packet later at the
// most), and a stop finds at most this much still on the server.
constexpr pa_usec_t kCaptureFragmentUsec = 16 * 1000;

// Maps by sample width and kind, dropping the byte order: S16LE and S16BE both give kI16. The
// 8-bit companded formats count as kU8, and S24 in three or four bytes as kI24.
Result<SampleFormat> sample_format_of(pa_sample_format_t format) {
  switch (format) {
    case PA_SAMPLE_U8:
    case PA_SAMPLE_ALAW:
    case PA_SAMPLE_ULAW:
      return SampleFormat::kU8;
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
      return SampleFormat::kI16;
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE:
      return SampleFormat::kF32;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
      return SampleFormat::kI32;
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE:
      return SampleFormat::kI24;
    default:
      return fail("invalid sample format");
  }
}

// The native-endian form the stream asks for; the server converts byte order.
pa_sample_format_t pulse_format_of(SampleFormat format) {
  switch (format) {
    case SampleFormat::kI16:
      return PA_SAMPLE_S16NE;
    case SampleFormat::kF32:
      return PA_SAMPLE_FLOAT32NE;
    // Makes the specification check in build_input_stream fail, so a stream opens only with kI16
    // or kF32.
    default:
      return PA_SAMPLE_INVALID;
  }
}

Result<StreamConfig> config_of(const pa_sample_spec& spec) {
  if (!pa_sample_spec_valid(&spec)) return fail("invalid sample specification");
  auto format = sample_format_of(spec.format);
  if (!format) return fail(format.error());
  return StreamConfig{.channels = spec.channels, .sample_rate = spec.rate, .format = *format};
}

// Must be filled before the sources are listed, because on_source_info compares each source with
// default_source.
struct ServerNames {
  std::string default_source;
  std::string default_sink;
};

// Lives on the stack of list_devices and is filled by callbacks on the loop's thread. That works
// because list_devices waits for each operation to end before it reads the state or returns.
struct ListState {
  PulseConnection* connection = nullptr;
  ServerNames names;
  std::vector<InputDeviceInfo> inputs;
  std::optional<InputDeviceInfo> default_input;
  std::optional<std::string> sink_description;
};

InputDeviceInfo device_of(const pa_source_info& info) {
  InputDeviceInfo device;
  device.id = info.name ? info.name : "";
  if (info.description && *info.description) device.name = std::string(info.description);
  // An unusable specification is stored as the error in default_config; the device itself is still
  // listed.
  device.default_config = config_of(info.sample_spec);
  return device;
}

void on_server_info(pa_context*, const pa_server_info* info, void* self) {
  auto* state = static_cast<ListState*>(self);
  if (info) {
    if (info->default_source_name) state->names.default_source = info->default_source_name;
    if (info->default_sink_name) state->names.default_sink = info->default_sink_name;
  }
  // Signalled even without info, so the waiting thread wakes up when the request failed.
  state->connection->signal();
}

void on_source_info(pa_context*, const pa_source_info* info, int eol, void* self) {
  auto* state = static_cast<ListState*>(self);
  // Runs once per source and then a last time with eol set, at the end of the list or on an error;
  // only that last call wakes the waiter.
  if (eol || !info) {
    state->connection->signal();
    return;
  }
  // Skipped before the comparison below, so when the default source is a monitor the listing has
  // no default input.
  if (info->monitor_of_sink != PA_INVALID_INDEX) return;
  InputDeviceInfo device = device_of(*info);
  // Copied here, before the next line moves the device away.
  if (device.id == state->names.default_source) state->default_input = device;
  state->inputs.push_back(std::move(device));
}

void on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* self) {
  auto* state = static_cast<ListState*>(self);
  if (eol || !info) {
    state->connection->signal();
    return;
  }
  if (info->description && *info->description)
    state->sink_description = std::string(info->description);
}

// A recording stream. Its callbacks run on the main loop's thread; the
// destructor detaches them under the loop's lock, so none runs afterwards.
class PulseInputStream final : public InputStream {
 public:
  PulseInputStream(std::shared_ptr<PulseConnection> connection, RawDataCallback on_data,
                   StreamErrorCallback on_error)
      : connection_(std::move(connection)),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)) {}

  ~PulseInputStream() override {
    // Null when open was never called or failed, since detach clears it.
    if (!stream_) return;
    PulseConnection::Lock lock(*connection_);
    detach();
  }

  // Connects the stream and blocks until the server has it ready or refuses it. It starts corked,
  // so no data flows before play. On failure the stream is detached here and the error returned;
  // on_error_ stays silent.
  Status open(const std::string& source, const pa_sample_spec& spec, const pa_channel_map* map) {
    PulseConnection::Lock lock(*connection_);
    stream_ = pa_stream_new(connection_->context(), "Dictation", &spec, map);
    if (!stream_) return fail(connection_->last_error());
    pa_stream_set_state_callback(stream_, &PulseInputStream::on_state, this);
    pa_stream_set_read_callback(stream_, &PulseInputStream::on_read, this);
    pa_buffer_attr attr;
    // The value -1 leaves a limit to the server. The playback fields below get it too, as a
    // recording does not use them.
    attr.maxlength = static_cast<uint32_t>(-1);
    // 16 ms in bytes, rounded down to whole frames: mono 16-bit at 48000 Hz gives 768 frames or
    // 1536 bytes; stereo 16-bit at 44100 Hz gives 705 frames or 2820 bytes.
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kCaptureFragmentUsec, &spec));
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE |
                                                PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) {
      // Copied before detach, whose own calls could change the context's last error.
      std::string error = connection_->last_error();
      detach();
      return fail(error);
    }
    // The wait gives up the lock while it sleeps, which lets the loop's thread run on_state; the
    // state is read again after each wake-up because other operations signal the same loop.
    for (;;) {
      pa_stream_state_t state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) {
        std::string error = connection_->last_error();
        detach();
        return fail(error);
      }
      pa_threaded_mainloop_wait(connection_->loop());
    }
    // Set under the lock. From here on a failure has no waiting open to report it and goes to
    // on_error_.
    ready_ = true;
    return {};
  }

  Status play() override { return cork(false); }

  // Drains what has already arrived without waiting for the next read callback. on_data_ then runs
  // on the caller's thread, but under the loop's lock, so never at the same time as a call from
  // the loop's thread.
  void read_pending() override {
    PulseConnection::Lock lock(*connection_);
    if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY) on_read(stream_, 0, this);
  }

  // A stream the server already ended is paused for good.
  Status pause() override {
    PulseConnection::Lock lock(*connection_);
    if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return {};
    return cork_locked(true);
  }

 private:
  // Unlike pause, fails when the stream is missing or not ready, so play reports a dead stream.
  Status cork(bool paused) {
    PulseConnection::Lock lock(*connection_);
    if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY)
      return fail(connection_->last_error());
    return cork_locked(paused);
  }

  // Needs the lock held and a ready stream. Waits for the server's answer, so the change has taken
  // effect when it returns.
  Status cork_locked(bool paused) {
    int success = 0;
    // Carries both pointers through the single data argument, as the callback can capture nothing.
    // It may sit on the stack because wait returns only after the operation has ended.
    struct Wait {
      PulseConnection* connection;
      int* success;
    } wait{connection_.get(), &success};
    pa_operation* op = pa_stream_cork(
        stream_, paused ? 1 : 0,
        [](pa_stream*, int ok, void* data) {
          auto* w = static_cast<Wait*>(data);
          *w->success = ok;
          w->connection->signal();
        },
        &wait);
    // Both are checked: the operation can complete and still report that the server refused, and a
    // null op makes wait return false.
    if (!connection_->wait(op) || !success) return fail(connection_->last_error());
    return {};
  }

  // Needs the lock held and a non-null stream_. The callbacks go first, so the state change caused
  // by the disconnect cannot reach this object. A stream whose connect failed early may still be
  // unconnected, and is then only unreferenced.
  void detach() {
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    if (pa_stream_get_state(stream_) != PA_STREAM_UNCONNECTED) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  static void on_state(pa_stream* stream, void* self) {
    auto* me = static_cast<PulseInputStream*>(self);
    // Signalled on every change, as the loop in open waits for it.
    me->connection_->signal();
    // Only a failure after open is reported, not an ordinary end. on_error_ runs on the loop's
    // thread with its lock held, so it must not wait for a PulseAudio operation.
    if (me->ready_ && pa_stream_get_state(stream) == PA_STREAM_FAILED && me->on_error_)
      me->on_error_(me->connection_->last_error());
  }

  static void on_read(pa_stream* stream, size_t, void* self) {
    auto* me = static_cast<PulseInputStream*>(self);
    // Empties the whole queue, not just one fragment, so several that piled up are delivered in
    // order.
    while (pa_stream_readable_size(stream) > 0) {
      const void* data = nullptr;
      size_t bytes = 0;
      // Zero bytes means an empty buffer: nothing was peeked, so there is nothing to drop.
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      // A hole (data lost by the server) carries no samples.
      if (data) me->on_data_(static_cast<const uint8_t*>(data), bytes);
      // Also done for a hole, which would otherwise stay at the front and keep the loop going. The
      // bytes given to on_data_ are valid only until here, so it must copy what it keeps.
      pa_stream_drop(stream);
    }
  }

  // Shared ownership keeps the loop and context alive for this stream even after shared_connection
  // has moved on to a new connection.
  std::shared_ptr<PulseConnection> connection_;
  pa_stream* stream_ = nullptr;
  bool ready_ = false;
  RawDataCallback on_data_;
  StreamErrorCallback on_error_;
};

void on_source_map(pa_context*, const pa_source_info* info, int eol, void* self) {
  auto* state = static_cast<std::pair<PulseConnection*, std::optional<pa_channel_map>>*>(self);
  // The lookup by name delivers the source first and then a call with eol set, which wakes the
  // waiter. For an unknown source the map stays empty.
  if (!eol && info) state->second = info->channel_map;
  if (eol || !info) state->first->signal();
}

class PulseHost final : public AudioHost {
 public:
  std::string_view name() const override { return "PulseAudio"; }

  // Asks for the server's defaults, then the sources, then the default sink, all under one lock.
  // If either of the first two requests fails the listing is empty; without the sink only the
  // output's name is missing.
  DeviceListing list_devices() override {
    DeviceListing listing;
    auto connection = shared_connection();
    if (!connection) return listing;
    PulseConnection& c = **connection;
    ListState state;
    state.connection = &c;
    PulseConnection::Lock lock(c);
    if (!c.wait(pa_context_get_server_info(c.context(), on_server_info, &state))) return listing;
    if (!c.wait(pa_context_get_source_info_list(c.context(), on_source_info, &state)))
      return listing;
    if (!state.names.default_sink.empty())
      c.wait(pa_context_get_sink_info_by_name(c.context(), state.names.default_sink.c_str(),
                                              on_sink_info, &state));
    listing.default_input = std::move(state.default_input);
    listing.inputs = std::move(state.inputs);
    listing.default_output_name = std::move(state.sink_description);
    return listing;
  }

  Result<std::unique_ptr<InputStream>> build_input_stream(const InputDeviceInfo& device,
                                                          const StreamConfig& config,
                                                          RawDataCallback on_data,
                                                          StreamErrorCallback on_error) override {
    pa_sample_spec spec{pulse_format_of(config.format), config.sample_rate,
                        static_cast<uint8_t>(config.channels)};
    if (!pa_sample_spec_valid(&spec)) return fail("invalid sample specification");
    auto connection = shared_connection();
    if (!connection) return fail(std::move(connection).error());
    std::optional<pa_channel_map> map = source_channel_map(**connection, device.id);
    // A map must have as many channels as the stream: a stereo source recorded in mono cannot use
    // its own map, and a null map leaves the layout to PulseAudio.
    if (map && map->channels != spec.channels) map.reset();
    auto stream =
        std::make_unique<PulseInputStream>(*connection, std::move(on_data), std::move(on_error));
    // After a failed open the stream has already detached itself, so destroying it here does
    // nothing more.
    if (auto opened = stream->open(device.id, spec, map ? &*map : nullptr); !opened)
      return fail(opened.error());
    return std::unique_ptr<InputStream>(std::move(stream));
  }

 private:
  // The source's own channel layout, so the server passes its channels through
  // unmixed.
  static std::optional<pa_channel_map> source_channel_map(PulseConnection& c,
                                                          const std::string& source) {
    std::pair<PulseConnection*, std::optional<pa_channel_map>> state{&c, std::nullopt};
    PulseConnection::Lock lock(c);
    // The result is not needed: on failure the map stays empty and the stream opens with the
    // default layout.
    c.wait(pa_context_get_source_info_by_name(c.context(), source.c_str(), on_source_map, &state));
    return state.second;
  }
};

}  // namespace
}  // namespace pulse

// One host for the process, created at the first call. It holds no state of its own; the
// connection lives in shared_connection.
std::shared_ptr<AudioHost> default_host() {
  static std::shared_ptr<AudioHost> host = std::make_shared<pulse::PulseHost>();
  return host;
}

}  // namespace lorvo::platform::audio
