/*
 * Checks the words that name a hotkey action and its edge. parse_hotkey_action_edge joins the two
 * single checks and turns a failure into a message; the action text is kept as given, while the
 * edge becomes an enum value.
 */
#include "domain/hotkey_action.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace lorvo::domain::keyboard {
namespace {

constexpr std::array<std::string_view, 5> kFixedActions = {
    "dictate", "agent-dictate", "switch-writing-style", "cancel-transcription", "open-chat"};
constexpr std::string_view kLanguagePrefix = "additional-language:";
// Language tags are short; anything longer is not one.
constexpr size_t kMaxLanguageCode = 35;

// The lambda takes unsigned char because std::isalnum is undefined for negative char values, which
// bytes outside ASCII can be.
bool is_language_code(std::string_view code) {
  if (code.empty() || code.size() > kMaxLanguageCode) return false;
  return std::all_of(code.begin(), code.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '-'; });
}

}  // namespace

bool is_hotkey_action_name(std::string_view name) {
  if (std::find(kFixedActions.begin(), kFixedActions.end(), name) != kFixedActions.end())
    return true;
  // substr shortens its result for a short name rather than throwing. With the prefix matched,
  // "additional-language:de" leaves "de", while the bare prefix leaves an empty code and is
  // refused.
  if (name.substr(0, kLanguagePrefix.size()) != kLanguagePrefix) return false;
  return is_language_code(name.substr(kLanguagePrefix.size()));
}

std::optional<HotkeyEdge> parse_hotkey_edge(std::string_view text) {
  if (text == "press") return HotkeyEdge::kPress;
  if (text == "release") return HotkeyEdge::kRelease;
  return std::nullopt;
}

// The action is checked first, so when both words are wrong the message is about the action.
Result<HotkeyActionEdge> parse_hotkey_action_edge(std::string_view action, std::string_view edge) {
  if (!is_hotkey_action_name(action))
    return fail(
        fmt::format("unknown action `{}`: use dictate, agent-dictate, switch-writing-style, "
                    "cancel-transcription, open-chat or additional-language:<code>",
                    action));
  auto parsed = parse_hotkey_edge(edge);
  if (!parsed) return fail(fmt::format("unknown edge `{}`: use press or release", edge));
  return HotkeyActionEdge{std::string(action), *parsed};
}

}  // namespace lorvo::domain::keyboard
