/*
 * Checks the parser that refuses repeated object members, which a plain parse would let through.
 * The tests cover repeats at different depths, a check limited to named fields, and malformed
 * text.
 */
#include "utils/json_read.h"

#include <gtest/gtest.h>

#include <array>

using lorvo::commands::json;
using lorvo::commands::parse_json_checking_duplicates;

TEST(ParseJsonCheckingDuplicates, refuses_a_repeated_member_at_any_depth) {
  struct Case {
    const char* text;
    std::string error;  // empty: parses
  } cases[] = {
      {R"({"type":"session_ack","id":"a"})", ""},
      {R"({"type":"a","type":"b"})", "duplicate field `type`"},
      {R"({"keys":[{"kid":"1","n":"x"},{"kid":"2","kid":"3"}]})", "duplicate field `kid`"},
      {R"({"a":{"x":1},"b":{"x":2}})", ""},  // the same name in sibling objects
      {R"({"a":{"x":1},"x":2})", ""},        // and in a nested and an outer object
      {R"({"event_id":1,"b":2,"event_id":3,"b":4})", "duplicate field `event_id`"},
      {R"([{"k":1},{"k":2}])", ""},
  };
  for (const auto& c : cases) {
    auto r = parse_json_checking_duplicates(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      // Compared with a plain parse, so checking for duplicates must not alter the value.
      EXPECT_EQ(r->dump(), json::parse(c.text).dump()) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

TEST(ParseJsonCheckingDuplicates, counts_only_the_named_fields_when_given) {
  constexpr std::array<std::string_view, 2> kFields{"type", "event_id"};
  // "extra" repeats but is not in the list, so it passes; in the next input the repeated "type" is
  // still caught after it.
  EXPECT_TRUE(parse_json_checking_duplicates(R"({"type":"x","extra":1,"extra":2})", kFields));
  auto r =
      parse_json_checking_duplicates(R"({"extra":1,"extra":2,"type":"x","type":"y"})", kFields);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "duplicate field `type`");
}

TEST(ParseJsonCheckingDuplicates, passes_on_syntax_errors) {
  auto r = parse_json_checking_duplicates(R"({"a":)");
  ASSERT_FALSE(r);
  // Matches a fragment, since the rest of the message is the JSON library's wording.
  EXPECT_NE(r.error().find("parse error"), std::string::npos) << r.error();
}
