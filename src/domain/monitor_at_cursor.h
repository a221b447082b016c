// The monitor under the mouse cursor, read by the overlay placement: its
// frame, its visible area (without panels and docks), its scale and the
// cursor. Points (device pixels divided by the scale factor) in a space whose
// origin is the bottom-left corner of the primary monitor, y growing upward;
// visibleY is the frame's height minus the top of the visible area
// (frame height - (visible y + visible height)).
#pragma once

#include <nlohmann/json.hpp>

namespace lorvo::domain {

struct MonitorAtCursor {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double visible_x = 0;
  double visible_y = 0;
  double visible_width = 0;
  double visible_height = 0;
  double scale_factor = 1;
  double cursor_x = 0;
  double cursor_y = 0;
};

inline nlohmann::ordered_json to_json(const MonitorAtCursor& m) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["x"] = m.x;
  out["y"] = m.y;
  out["width"] = m.width;
  out["height"] = m.height;
  out["visibleX"] = m.visible_x;
  out["visibleY"] = m.visible_y;
  out["visibleWidth"] = m.visible_width;
  out["visibleHeight"] = m.visible_height;
  out["scaleFactor"] = m.scale_factor;
  out["cursorX"] = m.cursor_x;
  out["cursorY"] = m.cursor_y;
  return out;
}

}  // namespace lorvo::domain
