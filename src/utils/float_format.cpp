/*
 * Formats floats through std::to_chars, whose plain overload picks the shortest text that reads
 * back exactly, and builds JSON numbers from that text.
 */
#include "utils/float_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace lorvo::utils {

std::string format_f32(float value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

std::string format_f64(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

std::string format_f64_with_point(double value) {
  std::string s = format_f64(value);
  // "inf" and "nan" contain neither '.' nor 'e' and would otherwise get ".0" appended.
  if (!std::isfinite(value)) return s;
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

nlohmann::ordered_json json_f32(float value) {
  // Widening 0.1f directly would print as 0.10000000149011612; going through the text "0.1" gives
  // the double that prints as 0.1.
  if (!std::isfinite(value)) return nullptr;
  // The double nearest the float's shortest text prints back as that text.
  return std::strtod(format_f32(value).c_str(), nullptr);
}

nlohmann::ordered_json json_f32_array(std::span<const float> values) {
  auto out = nlohmann::ordered_json::array();
  out.get_ref<nlohmann::ordered_json::array_t&>().reserve(values.size());
  for (float v : values) out.push_back(json_f32(v));
  return out;
}

}  // namespace lorvo::utils
