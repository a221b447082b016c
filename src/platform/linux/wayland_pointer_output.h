// The output under the pointer in a Wayland session, where that is known:
// no Wayland client may ask for the pointer outside its own surfaces, so
// only a compositor that answers over its own IPC tells. sway does: the
// output it has focused, which follows the pointer from output to output.
// Elsewhere the answer is none and the compositor places the overlays.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace lorvo::platform::wayland {

// An output in the compositor's layout, in logical pixels.
struct OutputRect {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const OutputRect&) const = default;
};

// The focused active output of a sway `get_outputs` reply.
std::optional<OutputRect> focused_sway_output(const nlohmann::json& outputs);

// Asks the compositor; blocks for one IPC round trip (at most half a
// second): not on the GTK main thread.
std::optional<OutputRect> pointer_output();

}  // namespace lorvo::platform::wayland
