/*
 * Finds the first text over its code-point bound, counting characters only when the byte size
 * exceeds it.
 */
#include "commands/text_bounds.h"

#include <fmt/format.h>

namespace lorvo::commands::text_bounds {

size_t char_count(std::string_view text) {
  size_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

std::optional<std::string> first_overlong(std::initializer_list<Field> fields) {
  for (const auto& field : fields) {
    if (!field.text || field.text->size() <= field.max_chars) continue;
    // 200 two-byte letters are 400 bytes, yet the count lets them pass a bound of 256.
    if (char_count(*field.text) <= field.max_chars) continue;
    return fmt::format("field `{}` is longer than {} characters", field.name, field.max_chars);
  }
  return std::nullopt;
}

}  // namespace lorvo::commands::text_bounds
