// The focused text field as the web interface sees it: the caret (start of
// the selection) and selection length in UTF-16 code units, and the field's
// text. Every key is always written; an unknown value is null.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace lorvo::domain {

struct TextFieldInfo {
  std::optional<uint64_t> cursor_position;
  std::optional<uint64_t> selection_length;
  std::optional<std::string> text_content;
};

inline nlohmann::ordered_json to_json(const TextFieldInfo& info) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["cursorPosition"] =
      info.cursor_position ? nlohmann::ordered_json(*info.cursor_position) : nullptr;
  out["selectionLength"] =
      info.selection_length ? nlohmann::ordered_json(*info.selection_length) : nullptr;
  out["textContent"] = info.text_content ? nlohmann::ordered_json(*info.text_content) : nullptr;
  return out;
}

}  // namespace lorvo::domain
