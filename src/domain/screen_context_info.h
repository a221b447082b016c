// The text gathered around the focused element, handed to the language model
// as context; null when nothing was found.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace lorvo::domain {

struct ScreenContextInfo {
  std::optional<std::string> screen_context;
};

inline nlohmann::ordered_json to_json(const ScreenContextInfo& info) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["screenContext"] =
      info.screen_context ? nlohmann::ordered_json(*info.screen_context) : nullptr;
  return out;
}

}  // namespace lorvo::domain
