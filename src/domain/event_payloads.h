// The payloads of the events the native side sends while the user presses
// keys or records: "keys_held" (the keyboard layer), "recording_level" and
// "audio_chunk" (the recorder). Each is written as one JSON object with a
// single key; floats in their shortest 32-bit form, a value that is not
// finite as null in its place so the array keeps its length.
//   {"keys":["ControlLeft","Space"]}  {"levels":[0.0,0.25,1.0]}  {"samples":[-0.5,0.125]}
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace lorvo::domain::keyboard {

inline constexpr const char* kKeysHeldEvent = "keys_held";

// The names of the keys held down at the moment of the event, in the order
// and form the keyboard layer gives them.
struct KeysHeldPayload {
  std::vector<std::string> keys;
};

void to_json(nlohmann::ordered_json& out, const KeysHeldPayload& payload);

}  // namespace lorvo::domain::keyboard

namespace lorvo::domain::recording {

inline constexpr const char* kRecordingLevelEvent = "recording_level";
inline constexpr const char* kAudioChunkEvent = "audio_chunk";

// The current input levels; the recorder decides their count and scale.
struct RecordingLevelPayload {
  std::vector<float> levels;
};

// One block of mono samples as captured, at the device's rate.
struct AudioChunkPayload {
  std::vector<float> samples;
};

void to_json(nlohmann::ordered_json& out, const RecordingLevelPayload& payload);
void to_json(nlohmann::ordered_json& out, const AudioChunkPayload& payload);

}  // namespace lorvo::domain::recording
