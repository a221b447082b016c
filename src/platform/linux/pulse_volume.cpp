// The system output volume on PulseAudio: the server's default sink. The
// slider value is the loudest channel; setting it scales every channel so the
// balance stays.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/linux/pulse_connection.h"
#include "platform/volume.h"

namespace lorvo::platform::volume {
namespace {

using audio::pulse::PulseConnection;

// Filled by the two queries in read_default_sink. `volume` stays empty when the server reports no
// such sink.
struct SinkVolume {
  PulseConnection* connection = nullptr;
  std::string sink;
  std::optional<pa_cvolume> volume;
};

// The default sink's name and volume, with the connection's lock held.
Result<SinkVolume> read_default_sink(PulseConnection& c) {
  SinkVolume state;
  state.connection = &c;
  // Two queries in turn: the first finds the default sink's name, the second uses it to look up
  // the volume.
  pa_operation* op = pa_context_get_server_info(
      c.context(),
      [](pa_context*, const pa_server_info* info, void* data) {
        auto* s = static_cast<SinkVolume*>(data);
        // Copied, because the server info is valid only during the callback.
        if (info && info->default_sink_name) s->sink = info->default_sink_name;
        s->connection->signal();
      },
      &state);
  if (!c.wait(op)) return fail(c.last_error());
  if (state.sink.empty()) return fail("no default output device");
  op = pa_context_get_sink_info_by_name(
      c.context(), state.sink.c_str(),
      [](pa_context*, const pa_sink_info* info, int eol, void* data) {
        auto* s = static_cast<SinkVolume*>(data);
        // The callback comes once with the sink and again with `eol` set, so only the closing call
        // signals. On an error `info` is null and the volume stays empty.
        if (!eol && info) s->volume = info->volume;
        if (eol || !info) s->connection->signal();
      },
      &state);
  if (!c.wait(op) || !state.volume) return fail(c.last_error());
  return state;
}

// PA_VOLUME_NORM is 100 percent, so 32768 of 65536 gives 50.
double percent_of(pa_volume_t v) {
  return std::round(static_cast<double>(v) * 100.0 / static_cast<double>(PA_VOLUME_NORM));
}

}  // namespace

Result<double> get_system_volume() {
  auto connection = audio::pulse::shared_connection();
  if (!connection) return fail(std::move(connection).error());
  PulseConnection& c = **connection;
  PulseConnection::Lock lock(c);
  auto sink = read_default_sink(c);
  if (!sink) return fail(std::move(sink).error());
  double percent = percent_of(pa_cvolume_max(&*sink->volume));
  // A sink boosted to 150 percent reads as 1.0.
  return std::clamp(percent, 0.0, 100.0) / 100.0;
}

Status set_system_volume(double volume) {
  // Whole percent, half away from zero, as the mixers show it.
  long percent = std::lround(volume * 100.0);
  // For 0.33 the percent is 33 and the target 21626.88, rounded to 21627; get_system_volume reads
  // that back as 0.33.
  auto target =
      static_cast<pa_volume_t>(std::llround(static_cast<double>(percent) * PA_VOLUME_NORM / 100.0));
  auto connection = audio::pulse::shared_connection();
  if (!connection) return fail(std::move(connection).error());
  PulseConnection& c = **connection;
  PulseConnection::Lock lock(c);
  auto sink = read_default_sink(c);
  if (!sink) return fail(std::move(sink).error());
  pa_cvolume scaled = *sink->volume;
  // The loudest channel becomes `target` and the others keep their ratio: 65536 and 32768 scaled
  // to 32768 give 32768 and 16384.
  pa_cvolume_scale(&scaled, target);
  struct Wait {
    PulseConnection* connection;
    int success = 0;
  } wait;
  wait.connection = &c;
  pa_operation* op = pa_context_set_sink_volume_by_name(
      c.context(), sink->sink.c_str(), &scaled,
      [](pa_context*, int ok, void* data) {
        auto* w = static_cast<Wait*>(data);
        w->success = ok;
        w->connection->signal();
      },
      &wait);
  // Fails both when the wait fails and when the server answers but refuses the change.
  if (!c.wait(op) || !wait.success) return fail(c.last_error());
  return {};
}

}  // namespace lorvo::platform::volume
