// The application in front: the identifier that keys per-application
// settings, its name, its icon as Base64 PNG and whether it is this program.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace lorvo::domain {

struct CurrentAppInfoResponse {
  std::string app_id;
  std::string app_name;
  std::string icon_base64;
  bool is_self = false;
};

inline nlohmann::ordered_json to_json(const CurrentAppInfoResponse& info) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["appId"] = info.app_id;
  out["appName"] = info.app_name;
  out["iconBase64"] = info.icon_base64;
  out["isSelf"] = info.is_self;
  return out;
}

}  // namespace lorvo::domain
