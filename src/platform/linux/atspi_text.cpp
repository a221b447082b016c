/*
 * Measures and trims UTF-8 text for toolkits that count offsets in different units: code points,
 * UTF-16 units or bytes. Counting and trimming both step through the text with one decoder, so
 * they agree on where characters begin, even in malformed input. The functions keep no state and
 * can be called in any order.
 */
#include "platform/linux/atspi_text.h"

#include <glib.h>

namespace lorvo::platform::atspi {
namespace {

// Decodes one character at `i`; returns its length in bytes (1 for a
// malformed byte, whose character is reported as U+FFFD).
size_t decode(std::string_view s, size_t i, gunichar& out) {
  // `i` must lie inside the text. The remaining length is passed because a string_view need not
  // end in a null byte.
  gunichar c = g_utf8_get_char_validated(s.data() + i, static_cast<gssize>(s.size() - i));
  if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
    out = 0xFFFD;
    return 1;
  }
  out = c;
  return static_cast<size_t>(g_unichar_to_utf8(c, nullptr));
}

// U+200B, the zero-width space, lies just past the 0x2000 to 0x200A range and is kept.
bool is_white_space(gunichar c) {
  return g_unichar_isspace(c) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

size_t utf16_units_before(std::string_view utf8, size_t code_points) {
  size_t units = 0;
  size_t i = 0;
  // A count past the end stops at the end. Characters above U+FFFF take two units: in "a😀b", 2
  // code points give 1 + 2 = 3.
  for (size_t n = 0; n < code_points && i < utf8.size(); ++n) {
    gunichar c = 0;
    i += decode(utf8, i, c);
    units += c > 0xFFFF ? 2 : 1;
  }
  return units;
}

size_t code_point_count(std::string_view utf8) {
  size_t count = 0;
  for (size_t i = 0; i < utf8.size(); ++count) {
    gunichar c = 0;
    i += decode(utf8, i, c);
  }
  return count;
}

size_t utf16_length(std::string_view utf8) {
  // The byte count serves as an upper bound, since a text never has more characters than bytes.
  return utf16_units_before(utf8, utf8.size());
}

size_t length_in(std::string_view utf8, OffsetUnit unit) {
  return unit == OffsetUnit::kUtf16 ? utf16_length(utf8) : code_point_count(utf8);
}

size_t byte_offset_of(std::string_view utf8, size_t offset, OffsetUnit unit) {
  size_t units = 0;
  size_t i = 0;
  // An offset inside a surrogate pair moves past the character: UTF-16 offset 1 in "😀b" gives byte
  // 4.
  while (i < utf8.size() && units < offset) {
    gunichar c = 0;
    i += decode(utf8, i, c);
    units += unit == OffsetUnit::kUtf16 && c > 0xFFFF ? 2 : 1;
  }
  return i;
}

std::optional<OffsetUnit> offset_unit_of(std::string_view text, int64_t count) {
  auto code_points = static_cast<int64_t>(code_point_count(text));
  auto units16 = static_cast<int64_t>(utf16_length(text));
  // Equal counts cannot tell the units apart. For "a😀", a count of 2 means code points and 3 means
  // UTF-16.
  if (code_points == units16) return std::nullopt;
  if (count == code_points) return OffsetUnit::kCodePoints;
  if (count == units16) return OffsetUnit::kUtf16;
  return std::nullopt;
}

int32_t insertion_length(std::string_view text, std::string_view toolkit) {
  // For "é" a Qt toolkit gets 1, others get 2, the byte length.
  bool qt = toolkit.size() >= 2 && (toolkit[0] == 'Q' || toolkit[0] == 'q') &&
            (toolkit[1] == 'T' || toolkit[1] == 't');
  return static_cast<int32_t>(qt ? utf16_length(text) : text.size());
}

std::string trim_unicode(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end) {
    gunichar c = 0;
    size_t length = decode(text, begin, c);
    if (!is_white_space(c)) break;
    begin += length;
  }
  while (end > begin) {
    // Step back to the start of the last character.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    gunichar c = 0;
    size_t length = decode(text, start, c);
    // The decoded character must end exactly at `end`; otherwise the bytes stepped over were not
    // one whole character.
    if (start + length != end) break;  // a malformed tail stays
    if (!is_white_space(c)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

}  // namespace lorvo::platform::atspi
