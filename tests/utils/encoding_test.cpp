/*
 * Runs decode_to_utf8 over one table of raw bytes and compares either the resulting UTF-8 text or
 * the exact error. A leading byte-order mark selects UTF-16 in its byte order, or is dropped when
 * it is the UTF-8 one; input without a mark is checked as UTF-8. Any malformed sequence fails the
 * whole input, with no partial text returned.
 */
#include "utils/encoding.h"

#include <gtest/gtest.h>

#include <string>

using lorvo::utils::encoding::decode_to_utf8;

namespace {

// Taking int lets values such as 0xFF be listed without a narrowing error, and appending byte by
// byte keeps the zero bytes at which a plain literal would be cut off.
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

struct Case {
  const char* name;
  std::string input;
  std::string text;   // expected text when `error` is empty
  std::string error;  // expected error text
};

}  // namespace

TEST(DecodeToUtf8, decodes_by_byte_order_mark_and_fails_on_the_first_bad_sequence) {
  // Only a mark at the very start is dropped; this one follows a letter and must come through
  // unchanged.
  const std::string bom_mid = "a" + bytes({0xEF, 0xBB, 0xBF}) + "b";
  // The surrogate row holds the units D83D and DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
  // which is F0 9F 98 80 in UTF-8. In the UTF-8 errors the byte count is the part that was still
  // well formed: E2 82 followed by a letter gives 2. Input that ends inside a sequence is called
  // incomplete instead, as with the final E9, which opens a three-byte form.
  const Case cases[] = {
      {"empty input", "", "", ""},
      {"plain ascii", "{\"a\":1}", "{\"a\":1}", ""},
      {"one byte", "x", "x", ""},
      {"utf-16 le mark alone", bytes({0xFF, 0xFE}), "", ""},
      {"utf-8 mark alone", bytes({0xEF, 0xBB, 0xBF}), "", ""},
      {"utf-16 le", bytes({0xFF, 0xFE, 'a', 0x00}), "a", ""},
      {"utf-16 le with a final odd byte", bytes({0xFF, 0xFE, 'a', 0x00, 0x41}), "a", ""},
      {"utf-16 be", bytes({0xFE, 0xFF, 0x00, 'a'}), "a", ""},
      {"utf-16 le surrogate pair", bytes({0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}), "\xF0\x9F\x98\x80",
       ""},
      {"utf-16 be non-ascii", bytes({0xFE, 0xFF, 0x00, 0xE9, 0x20, 0xAC}), "\xC3\xA9\xE2\x82\xAC",
       ""},
      {"utf-16 le trailing high surrogate", bytes({0xFF, 0xFE, 'a', 0x00, 0x3D, 0xD8}), "",
       "invalid utf-16: lone surrogate found"},
      {"utf-16 le lone low surrogate", bytes({0xFF, 0xFE, 0x00, 0xDE, 'a', 0x00}), "",
       "invalid utf-16: lone surrogate found"},
      {"utf-16 be high surrogate before a letter", bytes({0xFE, 0xFF, 0xD8, 0x3D, 0x00, 'a'}), "",
       "invalid utf-16: lone surrogate found"},
      {"utf-8 mark then text", bytes({0xEF, 0xBB, 0xBF}) + "h\xC3\xA9", "h\xC3\xA9", ""},
      {"mark in the middle stays", bom_mid, bom_mid, ""},
      {"two mark bytes are not a mark", bytes({0xEF, 0xBB}), "",
       "incomplete utf-8 byte sequence from index 0"},
      {"index counts after a dropped mark", bytes({0xEF, 0xBB, 0xBF, 'a', 'b', 0xFF}), "",
       "invalid utf-8 sequence of 1 bytes from index 2"},
      {"lone continuation byte", bytes({'a', 0x80}), "",
       "invalid utf-8 sequence of 1 bytes from index 1"},
      {"overlong two-byte form", bytes({0xC0, 0xAF}), "",
       "invalid utf-8 sequence of 1 bytes from index 0"},
      {"overlong three-byte form", bytes({0xE0, 0x80, 0x80}), "",
       "invalid utf-8 sequence of 1 bytes from index 0"},
      {"encoded surrogate", bytes({'x', 0xED, 0xA0, 0x80}), "",
       "invalid utf-8 sequence of 1 bytes from index 1"},
      {"bad third byte", bytes({0xE2, 0x82, 'a'}), "",
       "invalid utf-8 sequence of 2 bytes from index 0"},
      {"bad fourth byte", bytes({0xF0, 0x9F, 0x98, 'a'}), "",
       "invalid utf-8 sequence of 3 bytes from index 0"},
      {"above U+10FFFF", bytes({0xF4, 0x90, 0x80, 0x80}), "",
       "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ends inside a sequence", "ok" + bytes({0xF0, 0x9F, 0x98}), "",
       "incomplete utf-8 byte sequence from index 2"},
      {"utf-16 without a mark has NULs", bytes({'a', 0x00, 'b', 0x00}),
       bytes({'a', 0x00, 'b', 0x00}), ""},
      {"latin-1 is refused", bytes({'c', 'a', 'f', 0xE9}), "",
       "incomplete utf-8 byte sequence from index 3"},
  };
  for (const auto& c : cases) {
    auto result = decode_to_utf8(c.input);
    // The error column decides the branch, not the text, because an empty text is also the right
    // result for empty input or a mark alone.
    if (c.error.empty()) {
      ASSERT_TRUE(result) << c.name << ": " << result.error();
      EXPECT_EQ(*result, c.text) << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), c.error) << c.name;
    }
  }
}
