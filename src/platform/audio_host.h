// The audio input layer as the recorder sees it: a host (the sound server)
// that lists its input devices with their default formats and the default
// output's name, and opens input streams that deliver interleaved samples on
// the host's capture thread. The PulseAudio implementation lives in
// platform/linux; everything above it only knows this interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace lorvo::platform::audio {

// A device's native sample type. Only F32 and I16 (and U16, which no current
// host reports) can be captured; the others exist to be named in errors.
enum class SampleFormat { kI8, kI16, kI24, kI32, kI64, kU8, kU16, kU32, kU64, kF32, kF64 };

// "I16", "F32", ...
std::string_view sample_format_name(SampleFormat format);

struct StreamConfig {
  uint16_t channels = 1;
  uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::kF32;
};

// One input device as the host listed it.
struct InputDeviceInfo {
  std::string id;                   // the host's own handle for the device
  std::optional<std::string> name;  // the name shown to users; none when unreadable
  Result<StreamConfig> default_config = fail("no default configuration");
};

// What the host knows about its devices at one moment.
struct DeviceListing {
  std::optional<InputDeviceInfo> default_input;
  std::vector<InputDeviceInfo> inputs;  // every input-capable device, in the host's order
  std::optional<std::string> default_output_name;
};

// Interleaved samples of the stream's format: `bytes` bytes at `data`.
using RawDataCallback = std::function<void(const uint8_t* data, size_t bytes)>;
// The stream stopped on its own (the device went away, the server died).
using StreamErrorCallback = std::function<void(const std::string& message)>;

// A built input stream. It starts paused; destroying it closes it, after
// which no callback runs any more.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual Status play() = 0;
  virtual Status pause() = 0;
  // Hands every buffer the server has already delivered to the data callback
  // now, without a round trip; a host that has none to hand does nothing.
  virtual void read_pending() {}
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;

  // The host's name in log lines ("PulseAudio").
  virtual std::string_view name() const = 0;
  // Never fails: an unreachable server lists nothing.
  virtual DeviceListing list_devices() = 0;
  // Opens a paused input stream on the device with exactly `config`.
  virtual Result<std::unique_ptr<InputStream>> build_input_stream(const InputDeviceInfo& device,
                                                                  const StreamConfig& config,
                                                                  RawDataCallback on_data,
                                                                  StreamErrorCallback on_error) = 0;
};

// The process's host: the sound server named by the environment (PULSE_SERVER)
// or the session's default. Created on first use and shared.
std::shared_ptr<AudioHost> default_host();

}  // namespace lorvo::platform::audio
