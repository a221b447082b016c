// A hotkey binding (an action and the key names that trigger it) and its
// id-less form handed to sync_compositor_hotkeys.
#pragma once

#include <string>
#include <vector>

#include "domain/record_reader.h"

namespace lorvo::domain::hotkey {

struct Hotkey {
  std::string id{};
  std::string action_name{};
  std::vector<std::string> keys{};
  bool operator==(const Hotkey&) const = default;
};

struct CompositorBinding {
  std::vector<std::string> keys{};
  std::string action_name{};
  bool operator==(const CompositorBinding&) const = default;
};

json to_json(const Hotkey& hotkey);
json to_json(const CompositorBinding& binding);

}  // namespace lorvo::domain::hotkey

namespace lorvo::commands {
template <>
struct JsonRead<domain::hotkey::Hotkey> {
  static Result<domain::hotkey::Hotkey> read(const json& v);
};
template <>
struct JsonRead<domain::hotkey::CompositorBinding> {
  static Result<domain::hotkey::CompositorBinding> read(const json& v);
};
}  // namespace lorvo::commands
