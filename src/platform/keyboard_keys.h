// The key-name vocabulary shared by the listener child, the held-key set, the
// stored hotkeys and the web interface: 145 plain names (`KeyA`, `MetaLeft`,
// `Function`, ...) plus "Unknown(N)" for a key whose code has no plain name.
// Each platform's hook maps its own key codes onto these names.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lorvo::platform::keyboard {

inline constexpr size_t kPlainKeyCount = 145;

// Every plain name, in the hook's order.
const std::array<std::string_view, kPlainKeyCount>& plain_key_names();

// True when `name` is exactly (case-sensitively) one of the plain names.
bool is_plain_key_name(std::string_view name);

// "Unknown(" code ")" with the code in decimal.
std::string unknown_key_name(uint32_t code);

// The code inside "Unknown(...)" when the middle parses as an unsigned 32-bit
// decimal number (one leading "+" allowed); none otherwise.
std::optional<uint32_t> parse_unknown_key_name(std::string_view label);

// An unsigned decimal of at most 32 bits with one optional leading "+"; the
// error is the integer parser's text ("invalid digit found in string",
// "number too large to fit in target type", "cannot parse integer from empty
// string").
template <class T>
struct ParsedUnsigned {
  std::optional<T> value;
  std::string_view error;
};
ParsedUnsigned<uint32_t> parse_u32(std::string_view text);
ParsedUnsigned<uint16_t> parse_u16(std::string_view text);

}  // namespace lorvo::platform::keyboard
