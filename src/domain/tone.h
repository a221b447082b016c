// A writing style: a named prompt template with its creation time and its
// place in lists. Every key is always written.
#pragma once

#include <cstdint>
#include <string>

#include "domain/record_reader.h"

namespace lorvo::domain::tone {

struct Tone {
  std::string id{};
  std::string name{};
  std::string prompt_template{};
  int64_t created_at = 0;  // ms
  int32_t sort_order = 0;
  bool operator==(const Tone&) const = default;
};

json to_json(const Tone& tone);

}  // namespace lorvo::domain::tone

namespace lorvo::commands {
template <>
struct JsonRead<domain::tone::Tone> {
  static Result<domain::tone::Tone> read(const json& v);
};
}  // namespace lorvo::commands
