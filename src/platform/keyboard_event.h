// One key event as the listener child reports it to the application: the
// direction, the key's name, the code when the name is "Unknown(N)", and the
// platform's own key code (0 for the releases the stale-key sweep makes up).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lorvo::platform::keyboard {

enum class WireEventKind { kPress, kRelease };

struct KeyboardEventPayload {
  WireEventKind kind = WireEventKind::kPress;
  std::string key_label;
  std::optional<uint32_t> raw_code;
  uint32_t scan_code = 0;

  bool operator==(const KeyboardEventPayload&) const = default;
};

}  // namespace lorvo::platform::keyboard
