/*
 * Checks how read_json turns one JSON value into a C++ type, and the exact error text when the
 * type or the range does not fit.
 */
#include "utils/json_read.h"

#include <gtest/gtest.h>

using lorvo::commands::json;
using lorvo::commands::read_json;

TEST(JsonRead, wrong_types_name_the_value_and_the_expected_type) {
  struct Case {
    const char* input;
    std::string detail;
  } cases[] = {
      {"null", "invalid type: null, expected a string"},
      {"true", "invalid type: boolean `true`, expected a string"},
      {"5", "invalid type: integer `5`, expected a string"},
      {"-5", "invalid type: integer `-5`, expected a string"},
      {"1.5", "invalid type: floating point `1.5`, expected a string"},
      {"[]", "invalid type: sequence, expected a string"},
      {"{}", "invalid type: map, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = read_json<std::string>(json::parse(c.input));
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error(), c.detail);
  }
}

TEST(JsonRead, integers_are_range_checked) {
  // 65535 is the largest uint16_t and 65536 the first value refused.
  EXPECT_EQ(*read_json<uint16_t>(json(65535)), 65535);
  EXPECT_EQ(read_json<uint16_t>(json(65536)).error(), "invalid value: integer `65536`, expected u16");
  EXPECT_EQ(read_json<uint32_t>(json(-1)).error(), "invalid value: integer `-1`, expected u32");
  // 2.0 is a whole number but is stored as floating point, so it fails on type, not on range.
  EXPECT_EQ(read_json<uint32_t>(json(2.0)).error(), "invalid type: floating point `2.0`, expected u32");
  // The lowest int32_t must be accepted, which pins the lower bound.
  EXPECT_EQ(*read_json<int32_t>(json(-2147483648LL)), INT32_MIN);
}
