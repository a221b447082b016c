// The compact JSON text of replies and events. nlohmann's own dump() is not
// used for them for two reasons: its float printer does not always give the
// shortest text (1.0161913e-06 comes out as 1.0161913000000001e-06), and it
// throws on a string that is not valid UTF-8. Here every number is written
// in its shortest round-trip form ("0.25", "1.0", "1e-6"), a value that is
// not finite as null, and invalid UTF-8 in a string as U+FFFD. Keys keep
// the order of the value (records are built in field order).
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace lorvo::utils {

std::string write_json(const nlohmann::ordered_json& value);

// The number text write_json uses for a double: shortest round trip, ".0"
// on integral values, the exponent without "+" or leading zeros.
std::string json_number_text(double value);

}  // namespace lorvo::utils
