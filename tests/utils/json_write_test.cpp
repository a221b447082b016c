/*
 * Compares write_json's output, character for character, for objects, strings and numbers.
 * Together the tests fix the key order, the escapes, the replacement of malformed UTF-8 and the
 * number notation.
 */
#include "utils/json_write.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using json = nlohmann::ordered_json;
using lorvo::utils::write_json;

TEST(WriteJson, writes_compact_text_with_keys_in_the_value_order) {
  // ordered_json keeps insertion order, so zeta must stay ahead of alpha; the library's default
  // type would sort them.
  json record = json::object();
  record["zeta"] = 1;
  record["alpha"] = nullptr;
  // 18446744073709551615 is 2^64 - 1, which neither a signed 64-bit integer nor a double can hold
  // exactly.
  record["list"] = json::array({true, false, -7, 18446744073709551615ull, 2.5});
  record["nested"] = {{"b", "x"}, {"a", json::array()}};
  EXPECT_EQ(
      write_json(record),
      R"({"zeta":1,"alpha":null,"list":[true,false,-7,18446744073709551615,2.5],"nested":{"b":"x","a":[]}})");
  EXPECT_EQ(write_json(json::object()), "{}");
}

TEST(WriteJson, escapes_strings_and_replaces_invalid_utf8) {
  // The explicit length keeps the zero byte inside the string. The cut sequence E2 82 gives one
  // replacement character, not one for each byte, and 0x7F passes unescaped.
  struct Case {
    std::string input;
    std::string text;
  } cases[] = {
      {"plain", R"("plain")"},
      {"quote\" back\\slash", R"("quote\" back\\slash")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x1f\x7f", "\"\\u001f\x7f\""},
      {"h\xC3\xA9 \xF0\x9F\x98\x80", "\"h\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"bad\xFF"
       "end",
       "\"bad\xEF\xBF\xBD"
       "end\""},
      {"cut\xE2\x82", "\"cut\xEF\xBF\xBD\""},
      {"\xE2\x82"
       "a",
       "\"\xEF\xBF\xBD"
       "a\""},
  };
  for (const auto& c : cases) EXPECT_EQ(write_json(json(c.input)), c.text) << c.input;
  json keyed = json::object();
  // Keys must go through the same escaping and replacement as string values.
  keyed["k\"\xFF"] = 1;
  EXPECT_EQ(write_json(keyed), "{\"k\\\"\xEF\xBF\xBD\":1}");
}

TEST(WriteJson, numbers_are_shortest_and_non_finite_doubles_are_null) {
  // Negative zero keeps its sign, and exponents carry neither a plus sign nor padding zeros.
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {0.1, "0.1"},
      {1e20, "1e20"},
      {1e-7, "1e-7"},
      {1.5e300, "1.5e300"},
      {123456.75, "123456.75"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_json(json(c.value)), c.text) << c.value;
}
