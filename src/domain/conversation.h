// One agent chat: its title and times. All four keys are required when read.
#pragma once

#include <cstdint>
#include <string>

#include "domain/record_reader.h"

namespace lorvo::domain::conversation {

struct Conversation {
  std::string id{};
  std::string title{};
  int64_t created_at = 0;  // ms
  int64_t updated_at = 0;  // ms
  bool operator==(const Conversation&) const = default;
};

json to_json(const Conversation& c);

}  // namespace lorvo::domain::conversation

namespace lorvo::commands {
template <>
struct JsonRead<domain::conversation::Conversation> {
  static Result<domain::conversation::Conversation> read(const json& v);
};
}  // namespace lorvo::commands
