// The longest text a caller may store in a record's free-text fields. An API
// key, a name or a model id has no use at a megabyte, and every byte of it is
// sealed, stored, listed and sent to the page again, so an over-long one is
// refused with the field and its bound before anything is written.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace lorvo::commands::text_bounds {

inline constexpr size_t kMaxIdChars = 256;
inline constexpr size_t kMaxNameChars = 256;
inline constexpr size_t kMaxApiKeyChars = 4096;
inline constexpr size_t kMaxModelIdChars = 256;
inline constexpr size_t kMaxUrlChars = 2048;
inline constexpr size_t kMaxRegionChars = 64;
inline constexpr size_t kMaxConfigChars = 65536;

struct Field {
  std::string_view name;  // as the caller spells it: "key", "baseUrl"
  const std::string* text;  // none: absent, nothing to check
  size_t max_chars;
};

// Code points of UTF-8 text (continuation bytes are not counted).
size_t char_count(std::string_view text);

// "field `key` is longer than 4096 characters" for the first field past its
// bound, or none.
std::optional<std::string> first_overlong(std::initializer_list<Field> fields);

// The text of an optional field, for Field::text.
inline const std::string* present(const std::optional<std::string>& value) {
  return value ? &*value : nullptr;
}

}  // namespace lorvo::commands::text_bounds
