/*
 * Pins the JSON lines that carry keyboard events, key combinations and a token, and the step from
 * an event to the name of the held key. The encoders end their text with a newline, and the
 * decoders take such a line back to an equal value. Input of another shape comes back as a failed
 * result, which for events carries a text saying what was wrong.
 */
#include "platform/keyboard_wire.h"

#include <gtest/gtest.h>

using namespace lorvo::system::keyboard;

TEST(KeyboardWire, event_lines_are_compact_json_with_members_in_order) {
  struct Case {
    KeyboardEventPayload event;
    const char* line;
  } cases[] = {
      {{WireEventKind::kPress, "ShiftLeft", std::nullopt, 50},
       R"({"kind":"Press","key_label":"ShiftLeft","raw_code":null,"scan_code":50})"},
      {{WireEventKind::kRelease, "Unknown(179)", 179u, 179},
       R"j({"kind":"Release","key_label":"Unknown(179)","raw_code":179,"scan_code":179})j"},
      {{WireEventKind::kRelease, "a\"b\\", std::nullopt, 0},
       R"({"kind":"Release","key_label":"a\"b\\","raw_code":null,"scan_code":0})"},
  };
  for (const auto& c : cases) {
    auto line = encode_event_line(c.event);
    ASSERT_TRUE(line);
    // The table holds the JSON alone; the encoder adds the newline that ends the line.
    EXPECT_EQ(*line, std::string(c.line) + "\n");
    auto back = decode_event_line(*line);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c.event);
  }
  // The byte 0xFF occurs in no UTF-8 text, so the encoder has to return an empty result here.
  EXPECT_FALSE(encode_event_line({WireEventKind::kPress, "\xff", std::nullopt, 1}))
      << "text that is not UTF-8 is skipped, not half-written";
}

TEST(KeyboardWire, event_reader_accepts_any_order_and_reports_each_fault) {
  // Members are found by name, the unknown "extra" is ignored, and a missing raw_code reads the
  // same as null.
  auto reordered =
      decode_event_line(R"({"scan_code":38,"extra":[1],"key_label":"KeyA","kind":"Press"})");
  ASSERT_TRUE(reordered) << reordered.error();
  EXPECT_EQ(reordered->raw_code, std::nullopt);

  // Of these fields only raw_code may be left out. Numbers must fit 32 unsigned bits: 4294967296
  // is 2^32, one past the largest value allowed.
  struct Case {
    const char* line;
    const char* error_contains;
  } cases[] = {
      {R"({"key_label":"KeyA","scan_code":1})", "missing field `kind`"},
      {R"({"kind":"Down","key_label":"KeyA","scan_code":1})",
       "unknown variant `Down`, expected `Press` or `Release`"},
      {R"({"kind":"Press","scan_code":1})", "missing field `key_label`"},
      {R"({"kind":"Press","key_label":5,"scan_code":1})",
       "invalid type: integer `5`, expected a string"},
      {R"({"kind":"Press","key_label":"KeyA"})", "missing field `scan_code`"},
      {R"({"kind":"Press","key_label":"KeyA","scan_code":-1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"kind":"Press","key_label":"KeyA","scan_code":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"kind":"Press","key_label":"KeyA","raw_code":"7","scan_code":1})",
       "invalid type: string \"7\", expected u32"},
      {R"([1,2])", "invalid type: sequence, expected struct KeyboardEventPayload"},
      {R"({"kind":"Press")", "parse error"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_event_line(c.line);
    ASSERT_FALSE(decoded) << c.line;
    // Only a part of the error is compared, so the decoder may put further detail around it.
    EXPECT_NE(decoded.error().find(c.error_contains), std::string::npos)
        << c.line << " -> " << decoded.error();
  }
}

TEST(KeyboardWire, combos_lines_round_trip_and_reject_other_shapes) {
  Combos combos = {{"MetaLeft", "KeyK"}, {"Function"}};
  auto line = encode_combos_line(combos);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "[[\"MetaLeft\",\"KeyK\"],[\"Function\"]]\n");
  EXPECT_EQ(*decode_combos_line(*line), combos);
  // No combinations is a valid message, "[]", and not a failure; the next check also shows that
  // the decoder does not need the trailing newline.
  EXPECT_EQ(*encode_combos_line({}), "[]\n");
  EXPECT_TRUE(decode_combos_line("[]")->empty());
  for (const char* bad : {"{}", "[\"KeyA\"]", "[[1]]", "not json", "[[\"KeyA\"]"})
    EXPECT_FALSE(decode_combos_line(bad)) << bad;
  EXPECT_TRUE(is_blank("  \t \r\n"));
  EXPECT_FALSE(is_blank(" [] "));
}

TEST(KeyboardWire, token_lines_carry_the_token_and_nothing_else_passes) {
  EXPECT_EQ(encode_token_line("ab12"), "{\"token\":\"ab12\"}\n");
  EXPECT_EQ(*decode_token_line("{\"token\":\"ab12\"}\n"), "ab12");
  // The last entry is a complete event line: valid JSON, but refused because it has no token
  // member.
  for (const char* bad : {"ab12", "{\"token\":5}", "{}", "[\"ab12\"]",
                          R"({"kind":"Press","key_label":"KeyA","raw_code":null,"scan_code":38})"})
    EXPECT_FALSE(decode_token_line(bad)) << bad;
}

// A raw code wins over the label, so "KeyA" with code 5 becomes "Unknown(5)". Without one, the
// number inside an "Unknown(...)" label is rewritten in plain form, "+07" to "7", and other labels
// must match a known name exactly, including case.
TEST(KeyboardWire, key_names_resolve_to_normalised_held_names) {
  struct Case {
    const char* label;
    std::optional<uint32_t> raw_code;
    std::optional<std::string> name;
  } cases[] = {
      {"KeyA", std::nullopt, "KeyA"},
      {"anything", 179u, "Unknown(179)"},
      {"KeyA", 5u, "Unknown(5)"},
      {"Unknown(+07)", std::nullopt, "Unknown(7)"},
      {"Unknown(x)", std::nullopt, std::nullopt},
      {"keya", std::nullopt, std::nullopt},
      {"Fn", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolve_key_name({WireEventKind::kPress, c.label, c.raw_code, 1}), c.name) << c.label;
}
