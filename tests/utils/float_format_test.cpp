/*
 * Checks that a float written as JSON gets the shortest decimal text that reads back as the same
 * float, and that non-finite values become null, alone and inside arrays. A table fixes the exact
 * notation, and a sweep over bit patterns compares the text with strtof and std::to_chars. As the
 * two writers may choose different notations, the sweep compares just their significant digits.
 */
#include "utils/float_format.h"
#include "utils/json_write.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using lorvo::utils::json_f32;
using lorvo::utils::json_f32_array;
using lorvo::utils::write_json;

namespace {

// The significant digits of a number's text, without sign, point, exponent
// or leading and trailing zeros: "1.250e-07" -> "125".
std::string significant_digits(const std::string& text) {
  // The exponent is cut off first, or its digits would be counted; without one, find_first_of
  // gives npos and the whole text is kept.
  std::string mantissa = text.substr(0, text.find_first_of("eE"));
  std::string digits;
  for (char c : mantissa)
    if (c >= '0' && c <= '9') digits += c;
  size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return "0";
  digits.erase(0, first);
  // A non-zero digit is known to exist here. "16000.0" and "1.6e4" both end up as "16".
  digits.erase(digits.find_last_not_of('0') + 1);
  return digits;
}

float from_bits(uint32_t bits) {
  float f;
  // Copying the bytes reinterprets the bits without breaking the aliasing rules, as a pointer cast
  // would.
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace

TEST(JsonF32, writes_the_shortest_text_that_reads_back_as_the_same_float) {
  // One third shows the risk: widened to double, the same float would print as 0.3333333432674408
  // instead of 0.33333334.
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {0.0f, "0.0"},
      {1.0f, "1.0"},
      {-0.5f, "-0.5"},
      {0.25f, "0.25"},
      {0.1f, "0.1"},
      {0.3f, "0.3"},
      {1.0f / 3, "0.33333334"},
      {16000.0f, "16000.0"},
      {-1.0f / 32767, "-3.051851e-5"},
      {1.0161913e-06f, "1.0161913e-6"},
      {3.4028235e38f, "3.4028235e38"},
      {1e-45f, "1e-45"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_json(json_f32(c.value)), c.text) << c.value;
}

TEST(JsonF32, non_finite_values_are_null) {
  for (float v : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                  -std::numeric_limits<float>::infinity()})
    EXPECT_TRUE(json_f32(v).is_null()) << v;
}

// A sweep over the whole range of bit patterns: every written value reads
// back as the same float and carries no more digits than the float's own
// shortest form.
TEST(JsonF32, round_trips_across_the_float_range_with_the_fewest_digits) {
  size_t checked = 0;
  // The counter is 64 bits wide because a 32-bit one would wrap and never pass the limit. The odd
  // step makes the low bits vary as well.
  for (uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += 4099) {
    float f = from_bits(static_cast<uint32_t>(bits));
    if (!std::isfinite(f)) continue;
    std::string text = write_json(json_f32(f));
    float back = std::strtof(text.c_str(), nullptr);
    // Comparing bytes also checks the sign; zeros are exempt, so either zero is accepted for the
    // other.
    ASSERT_EQ(std::memcmp(&back, &f, sizeof f) == 0 || (f == 0 && back == 0), true) << text;
    char shortest[64];
    auto end = std::to_chars(shortest, shortest + sizeof shortest, f).ptr;
    ASSERT_EQ(significant_digits(text), significant_digits(std::string(shortest, end))) << text;
    ++checked;
  }
  // About 1,047,800 patterns are visited and 1 in 128 is not finite, so a lower count means that
  // the sweep skipped values it should have checked.
  EXPECT_GT(checked, 900000u);
}

TEST(JsonF32, arrays_keep_length_and_put_null_where_a_value_is_not_finite) {
  const float values[] = {-0.5f, std::numeric_limits<float>::quiet_NaN(), 0.125f};
  EXPECT_EQ(write_json(json_f32_array(values)), "[-0.5,null,0.125]");
  EXPECT_EQ(write_json(json_f32_array({})), "[]");
}
