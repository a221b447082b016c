// Payload of the "keys_held" event: the names of the keys held right now,
// sorted in ascending byte order; empty whenever the listener's connection
// ends, on stop and on reset.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace lorvo::domain::keyboard {

struct KeysHeldPayload {
  std::vector<std::string> keys;

  nlohmann::ordered_json to_json() const { return nlohmann::ordered_json{{"keys", keys}}; }
};

}  // namespace lorvo::domain::keyboard
