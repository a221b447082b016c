// A reader of key=value environment files in the common dotenv form:
//
//   # a comment
//   export NAME=value          unquoted; a " #" starts a comment
//   NAME = 'literal $text'     single quotes: taken as written, may span lines
//   NAME="a\n${OTHER}"         double quotes: \n \r \t \\ \" \$ escapes, may span lines
//
// $NAME and ${NAME} in unquoted and double-quoted values are replaced by the
// variable's current value (empty when unset). A UTF-8 byte-order mark at the
// start is skipped. Assignments are handed over one at a time, in file order,
// so a caller that applies each at once keeps what came before a bad line.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace lorvo::utils::dotenv {

struct Assignment {
  std::string key;
  std::string value;
};

using Apply = std::function<void(const Assignment&)>;
using Lookup = std::function<std::optional<std::string>(std::string_view name)>;

// Parses `text`, calling `apply` for each assignment in order. Stops at the
// first line that cannot be read and fails with "line {n}: {reason}".
Status parse(std::string_view text, const Apply& apply, const Lookup& lookup);

}  // namespace lorvo::utils::dotenv
