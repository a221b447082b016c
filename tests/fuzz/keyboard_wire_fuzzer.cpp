// The keyboard listener's wire lines: whatever arrives decodes or fails with
// the parser's message, and what decodes encodes to a line that decodes to
// the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/keyboard_wire.h"

namespace keyboard = lorvo::system::keyboard;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  if (auto event = keyboard::decode_event_line(line)) {
    (void)keyboard::resolve_key_name(*event);
    if (auto encoded = keyboard::encode_event_line(*event)) {
      auto again = keyboard::decode_event_line(*encoded);
      if (!again || keyboard::encode_event_line(*again) != encoded) std::abort();
    }
  }
  if (auto combos = keyboard::decode_combos_line(line)) {
    if (auto encoded = keyboard::encode_combos_line(*combos)) {
      auto again = keyboard::decode_combos_line(*encoded);
      if (!again || *again != *combos) std::abort();
    }
  }
  if (auto token = keyboard::decode_token_line(line)) {
    auto again = keyboard::decode_token_line(keyboard::encode_token_line(*token));
    if (!again || *again != *token) std::abort();
  }
  (void)keyboard::is_blank(line);
  return 0;
}
