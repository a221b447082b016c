// The feedback sounds the web interface can ask for by name. The Linux and
// macOS alerts are one sound.
#pragma once

#include <array>
#include <string_view>

#include "utils/json_read.h"

namespace lorvo::domain {

enum class AudioClip {
  kStartRecording,
  kStopRecording,
  kAlertLinux,
  kAlertMacos,
  kAlertWindows10,
  kAlertWindows11,
};

inline constexpr std::array<std::string_view, 6> kAudioClipNames = {
    "start_recording_clip", "stop_recording_clip",   "alert_linux_clip",
    "alert_macos_clip",     "alert_windows_10_clip", "alert_windows_11_clip"};

}  // namespace lorvo::domain

namespace lorvo::commands {

// A variant by its name, or as an object whose single member is the name
// with a null value.
template <>
struct JsonRead<domain::AudioClip> {
  static Result<domain::AudioClip> read(const json& v) {
    std::string name;
    if (v.is_string()) {
      name = v.get<std::string>();
    } else if (v.is_object()) {
      if (v.size() != 1) return fail(invalid_value(v, "map with a single key"));
      if (!v.begin().value().is_null())
        return fail(invalid_type(v.begin().value(), "unit variant"));
      name = v.begin().key();
    } else {
      return fail(invalid_type(v, "string or map"));
    }
    const auto& names = domain::kAudioClipNames;
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return static_cast<domain::AudioClip>(i);
    return fail(unknown_variant(name, std::vector<std::string_view>(names.begin(), names.end())));
  }
};

}  // namespace lorvo::commands
