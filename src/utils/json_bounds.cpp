/*
 * Measures JSON text without parsing it: one scanner tracks strings and brackets, and both the
 * limit check and the plain depth query are built on it.
 */
#include "utils/json_bounds.h"

#include <fmt/format.h>

namespace lorvo::utils::json_bounds {
namespace {

// Walks the brackets outside strings; stops once the depth passes `stop_at`.
size_t deepest(std::string_view text, size_t stop_at) {
  size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > deepest) deepest = depth;
        // With a limit of 128, the 129th open level returns 129, which is enough for fault() to
        // refuse the text.
        if (deepest > stop_at) return deepest;
        break;
      case ']':
      case '}':
        // Stray closing brackets must not wrap the unsigned depth around to a huge value.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return deepest;
}

}  // namespace

std::optional<std::string> fault(std::string_view text, Limits limits) {
  // The size is compared first, so an oversized text is never scanned.
  if (text.size() > limits.max_bytes)
    return fmt::format("JSON text of {} bytes is larger than {} bytes", text.size(), limits.max_bytes);
  if (deepest(text, limits.max_depth) > limits.max_depth)
    return fmt::format("JSON nested deeper than {} levels", limits.max_depth);
  return std::nullopt;
}

size_t depth(std::string_view text) { return deepest(text, SIZE_MAX); }

}  // namespace lorvo::utils::json_bounds
