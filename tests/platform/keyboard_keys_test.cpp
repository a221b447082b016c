/*
 * Checks the text side of key handling: which names belong to the fixed vocabulary, how a key
 * outside it is written as a number in brackets, and how a 16-bit number is parsed. Both number
 * parsers accept a single leading plus sign and refuse values beyond their width.
 */
#include "platform/keyboard_keys.h"

#include <gtest/gtest.h>

#include <set>

using namespace lorvo::platform::keyboard;

TEST(KeyboardKeys, vocabulary_holds_145_distinct_plain_names) {
  const auto& names = plain_key_names();
  std::set<std::string_view> distinct(names.begin(), names.end());
  EXPECT_EQ(distinct.size(), 145u);
  for (const char* name : {"KeyA", "MetaLeft", "Function", "IntlBackslash", "Separator", "Kp0"})
    EXPECT_TRUE(is_plain_key_name(name)) << name;
  // Matching is exact in case and spacing. A numbered name is not part of the vocabulary and goes
  // through its own parser, tested below.
  for (const char* name : {"keya", "Unknown(5)", "", "Key A"})
    EXPECT_FALSE(is_plain_key_name(name)) << name;
}

// The largest accepted code is 4294967295, the top of 32 bits; one more gives no value instead of
// wrapping to 0. Leading zeros are dropped, so "Unknown(007)" reads as 7 and would be written back
// as "Unknown(7)".
TEST(KeyboardKeys, unknown_names_parse_only_with_a_decimal_u32_middle) {
  struct Case {
    const char* label;
    std::optional<uint32_t> code;
  } cases[] = {{"Unknown(179)", 179},
               {"Unknown(+7)", 7},
               {"Unknown(007)", 7},
               {"Unknown(4294967295)", 4294967295u},
               {"Unknown(4294967296)", std::nullopt},
               {"Unknown()", std::nullopt},
               {"Unknown(x)", std::nullopt},
               {"Unknown(-1)", std::nullopt},
               {"Unknown(++1)", std::nullopt},
               {"unknown(5)", std::nullopt},
               {"Unknown(5", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_unknown_key_name(c.label), c.code) << c.label;
  EXPECT_EQ(unknown_key_name(179), "Unknown(179)");
}

// A parsed value comes with an empty error text, and a failure with no value. A lone plus sign
// gets the same text as empty input, and a leading space is an invalid digit because nothing is
// trimmed.
TEST(KeyboardKeys, u16_parser_reports_the_integer_parser_texts) {
  struct Case {
    const char* text;
    std::optional<uint16_t> value;
    std::string_view error;
  } cases[] = {{"8080", 8080, ""},
               {"+65535", 65535, ""},
               {"65536", std::nullopt, "number too large to fit in target type"},
               {"", std::nullopt, "cannot parse integer from empty string"},
               {"+", std::nullopt, "cannot parse integer from empty string"},
               {"80a", std::nullopt, "invalid digit found in string"},
               {" 80", std::nullopt, "invalid digit found in string"}};
  for (const auto& c : cases) {
    auto parsed = parse_u16(c.text);
    EXPECT_EQ(parsed.value, c.value) << c.text;
    EXPECT_EQ(parsed.error, c.error) << c.text;
  }
}
