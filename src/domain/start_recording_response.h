// Reply of `start_recording`: the sample rate of the running capture.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>

namespace lorvo::domain {

struct StartRecordingResponse {
  uint32_t sample_rate = 0;
};

inline nlohmann::ordered_json to_json(const StartRecordingResponse& r) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["sampleRate"] = r.sample_rate;
  return out;
}

}  // namespace lorvo::domain
