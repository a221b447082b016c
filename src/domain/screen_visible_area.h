// How far the visible area of the monitor under the cursor stands in from
// each edge of the monitor (panels, docks), in points; all zero when no
// monitor is under the cursor.
#pragma once

#include <nlohmann/json.hpp>

namespace lorvo::domain {

struct ScreenVisibleArea {
  double top_inset = 0;
  double bottom_inset = 0;
  double left_inset = 0;
  double right_inset = 0;
};

inline nlohmann::ordered_json to_json(const ScreenVisibleArea& a) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["topInset"] = a.top_inset;
  out["bottomInset"] = a.bottom_inset;
  out["leftInset"] = a.left_inset;
  out["rightInset"] = a.right_inset;
  return out;
}

}  // namespace lorvo::domain
