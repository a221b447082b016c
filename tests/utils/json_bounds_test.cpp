// The shared bounds of outside JSON: depth counted outside strings, size
// checked first, malformed text left to the parser.
#include "utils/json_bounds.h"

#include <gtest/gtest.h>

namespace lorvo::utils::json_bounds {
namespace {

TEST(JsonBounds, counts_the_nesting_outside_strings) {
  struct Case {
    std::string text;
    size_t depth;
  } cases[] = {
      {"42", 0},
      {"[]", 1},
      {R"({"a":[{"b":[]}]})", 4},
      {R"(["[[[[", "{{"])", 1},
      {R"(["a\"[[", "\\", [[]]])", 3},
      {"[[[", 3},  // unterminated: the parser reports it
      {"]]][", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(depth(c.text), c.depth) << c.text;
}

TEST(JsonBounds, names_the_first_bound_that_is_passed) {
  const Limits small{3, 64};
  struct Case {
    std::string text;
    std::optional<std::string> fault;
  } cases[] = {
      {"[[[]]]", std::nullopt},
      {"[[[[]]]]", "JSON nested deeper than 3 levels"},
      {std::string(65, ' '), "JSON text of 65 bytes is larger than 64 bytes"},
      {std::string(100, '['), "JSON text of 100 bytes is larger than 64 bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault(c.text, small), c.fault) << c.text;
}

TEST(JsonBounds, parses_text_in_bounds_and_discards_the_rest) {
  EXPECT_EQ(parse_or_discarded(R"({"a":[1]})")["a"][0], 1);
  EXPECT_TRUE(parse_or_discarded("{").is_discarded());
  EXPECT_TRUE(parse_or_discarded(std::string(200000, '[') + std::string(200000, ']')).is_discarded());
}

}  // namespace
}  // namespace lorvo::utils::json_bounds
