// Which microphone a recording tries first. Built-in microphones come before
// anything whose name marks a headset or a wireless link (their hands-free
// profiles sound poor); a default input is pushed back when it and the default
// output are both headsets, or when it runs at 16 kHz or less; the device the
// user picked goes first. The same ranking fills the microphone picker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/input_device_descriptor.h"
#include "platform/audio_host.h"

namespace lorvo::platform::audio {

inline constexpr std::string_view kUnknownDeviceName = "<unknown>";
inline constexpr std::string_view kCautionDefault = "avoiding low-quality default device";
inline constexpr std::string_view kCautionOther = "potential low-quality input";

struct DeviceCandidate {
  InputDeviceInfo device;
  std::optional<std::string> name;
  std::string key;  // trimmed, ASCII lower case; "<unknown>" without a name
  std::optional<std::string> caution;
  uint32_t priority = 100;  // lower is tried earlier
  bool preferred = false;
  bool is_default = false;
};

std::string ascii_lower(std::string_view text);
std::string trim(std::string_view text);
// The key two devices are told apart by.
std::string device_key(const std::optional<std::string>& name);

bool name_has_low_quality_keyword(std::string_view name);

// The devices of `listing` in ranking order (the default input first, then the
// host's order), duplicates of a key dropped. `preferred_key` is compared
// trimmed and lower-cased.
std::vector<DeviceCandidate> device_candidates(const DeviceListing& listing,
                                               const std::optional<std::string>& preferred_key);
std::vector<DeviceCandidate> device_candidates_for_host(
    AudioHost& host, const std::optional<std::string>& preferred_key);

// The order a start tries them in: preferred first, then by priority; ties
// keep the ranking order.
void sort_for_start(std::vector<DeviceCandidate>& candidates);

// The microphone list: the default first, then by label in ASCII lower case.
std::vector<domain::InputDeviceDescriptor> input_device_rows(
    const std::vector<DeviceCandidate>& candidates);
std::vector<domain::InputDeviceDescriptor> list_input_devices(AudioHost& host);
// On the process's host.
std::vector<domain::InputDeviceDescriptor> list_input_devices();

}  // namespace lorvo::platform::audio
