// One dictionary entry: a source value and what it becomes, flagged as a
// replacement or a plain term, soft-deleted. All seven keys are required when
// read and always written.
#pragma once

#include <cstdint>
#include <string>

#include "domain/record_reader.h"

namespace lorvo::domain::term {

struct Term {
  std::string id{};
  int64_t created_at = 0;  // ms
  std::string created_by_user_id{};
  std::string source_value{};
  std::string destination_value{};
  bool is_replacement = false;
  bool is_deleted = false;
  bool operator==(const Term&) const = default;
};

json to_json(const Term& term);

}  // namespace lorvo::domain::term

namespace lorvo::commands {
template <>
struct JsonRead<domain::term::Term> {
  static Result<domain::term::Term> read(const json& v);
};
}  // namespace lorvo::commands
