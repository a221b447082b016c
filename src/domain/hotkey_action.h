// One edge of a hotkey action that arrived without a key event: a
// compositor key binding ran `lorvo --action <action> press|release`, or a
// desktop portal shortcut was activated or deactivated. The running
// instance hands it to its pages as the "hotkey_action" event, where it
// becomes the same held-key change as the action's own hotkey.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace lorvo::domain::keyboard {

inline constexpr const char* kHotkeyActionEvent = "hotkey_action";

enum class HotkeyEdge { kPress, kRelease };

struct HotkeyActionEdge {
  std::string action;
  HotkeyEdge edge = HotkeyEdge::kPress;

  nlohmann::ordered_json to_json() const {
    return {{"action", action}, {"edge", edge == HotkeyEdge::kPress ? "press" : "release"}};
  }
};

// The actions a hotkey can be bound to: "dictate", "agent-dictate",
// "switch-writing-style", "cancel-transcription", "open-chat" and
// "additional-language:<code>" with a code of letters, digits and '-'.
bool is_hotkey_action_name(std::string_view name);

std::optional<HotkeyEdge> parse_hotkey_edge(std::string_view text);

// Checks both words; the error says which one is wrong and what is accepted.
Result<HotkeyActionEdge> parse_hotkey_action_edge(std::string_view action, std::string_view edge);

}  // namespace lorvo::domain::keyboard
