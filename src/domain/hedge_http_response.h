// The reply of `hedge_post_json`: the status and the whole body as text,
// whatever the status; the web interface interprets it.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace lorvo::domain {

struct HedgeHttpResponse {
  uint16_t status = 0;
  std::string body;
};

inline nlohmann::ordered_json to_json(const HedgeHttpResponse& r) {
  nlohmann::ordered_json j;
  j["status"] = r.status;
  j["body"] = r.body;
  return j;
}

}  // namespace lorvo::domain
