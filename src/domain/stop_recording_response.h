// Reply of `stop_recording` (and of loading a stored recording): mono samples
// and their rate. Each sample is written in the shortest form that reads back
// as the same 32-bit float; a value that is not finite is written as null so
// the array keeps its length.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <vector>

#include "utils/float_format.h"

namespace lorvo::domain {

struct StopRecordingResponse {
  std::vector<float> samples;
  uint32_t sample_rate = 0;
};

inline nlohmann::ordered_json to_json(const StopRecordingResponse& r) {
  nlohmann::ordered_json samples = nlohmann::ordered_json::array();
  samples.get_ref<nlohmann::ordered_json::array_t&>().reserve(r.samples.size());
  for (float s : r.samples) samples.push_back(utils::json_f32(s));
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["samples"] = std::move(samples);
  out["sampleRate"] = r.sample_rate;
  return out;
}

}  // namespace lorvo::domain
