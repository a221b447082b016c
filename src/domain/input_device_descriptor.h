// One row of the microphone picker: the device's label, whether it is the
// default input and whether it was ranked low for its quality. Sent to the
// web interface with snake_case keys in this order.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace lorvo::domain {

struct InputDeviceDescriptor {
  std::string label;
  bool is_default = false;
  bool caution = false;

  bool operator==(const InputDeviceDescriptor&) const = default;
};

inline nlohmann::ordered_json to_json(const InputDeviceDescriptor& d) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["label"] = d.label;
  out["is_default"] = d.is_default;
  out["caution"] = d.caution;
  return out;
}

}  // namespace lorvo::domain
