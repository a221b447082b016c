// Per-application settings: the application, an optional writing style, icon
// and paste keybind. Written with every key, absent values as null; the
// upsert command reads its own argument record, so there is no reader here.
#pragma once

#include <optional>
#include <string>

#include "domain/record_reader.h"

namespace lorvo::domain::app_target {

struct AppTarget {
  std::string id{};
  std::string name{};
  std::string created_at{};  // RFC 3339 text in UTC
  std::optional<std::string> tone_id{};
  std::optional<std::string> icon_path{};
  std::optional<std::string> paste_keybind{};
  bool operator==(const AppTarget&) const = default;
};

json to_json(const AppTarget& target);

}  // namespace lorvo::domain::app_target
