// What the listener child does with each key event its platform hook
// delivers, whatever the platform: sweep keys whose release was lost, report
// the event to the application, remember which keys are down, and ask the
// swallowing state whether the event is withheld. The hook owns the event
// loop and the platform calls; this class owns the decisions.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/keyboard_event.h"
#include "platform/keyboard_grab_state.h"
#include "utils/result.h"

namespace lorvo::platform::keyboard {

// One key event from the platform hook.
struct HookKeyEvent {
  bool is_press = true;
  std::string name;                  // plain name or "Unknown(N)"
  std::optional<uint32_t> raw_code;  // the code when the name is "Unknown(N)"
  uint32_t scan_code = 0;            // the platform's key code
};

// The outcome of one event for the hook.
struct KeyVerdict {
  bool swallow = false;
  // Some swallowed key is still down (its release is to be swallowed too).
  bool holding_swallowed = false;
};

class ListenerCore {
 public:
  // Writes one event line to the application; fails when the connection is gone.
  using Sink = std::function<Status(const KeyboardEventPayload&)>;
  // Answers whether the key with this platform code is down right now.
  using KeyIsDown = std::function<bool(uint32_t code)>;
  // Receives diagnostics lines (without the line feed) for the error stream.
  using Diagnostics = std::function<void(const std::string&)>;

  ListenerCore(Sink sink, Diagnostics diagnostics, bool debug);

  // Replaces the combinations whole; later events use the new list.
  void set_combos(Combos combos) { combos_ = std::move(combos); }
  const Combos& combos() const { return combos_; }

  Result<KeyVerdict> on_key(const HookKeyEvent& event, const KeyIsDown& is_down);

  const GrabHotkeyState& grab_state() const { return state_; }
  const std::map<std::string, uint32_t>& held_codes() const { return held_codes_; }

 private:
  Status sweep_stale_keys(const std::string& current, const KeyIsDown& is_down);

  Sink sink_;
  Diagnostics diagnostics_;
  bool debug_;
  Combos combos_;
  std::map<std::string, uint32_t> held_codes_;
  GrabHotkeyState state_;
};

}  // namespace lorvo::platform::keyboard
