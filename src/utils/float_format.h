// Floats as text: the shortest decimal that reads back as the same value.
// JSON replies carry 32-bit floats in that form and non-finite values as null.
#pragma once

#include <nlohmann/json.hpp>

#include <span>
#include <string>

namespace lorvo::utils {

// Shortest round-trip text of a 32-bit float ("0.1", "1", "1e-7").
std::string format_f32(float value);
// Shortest round-trip text of a 64-bit float.
std::string format_f64(double value);
// As format_f64, with ".0" added to integral values ("1.0", "1.5", "1e20").
std::string format_f64_with_point(double value);

// The JSON value of a 32-bit float: a number that utils::write_json prints
// in the float's shortest form, or null when the value is not finite.
nlohmann::ordered_json json_f32(float value);
// An array of json_f32 values, same length and order.
nlohmann::ordered_json json_f32_array(std::span<const float> values);

}  // namespace lorvo::utils
