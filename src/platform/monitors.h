// The monitor under the mouse cursor and the insets of its visible area (the
// part panels and docks leave free), for placing the overlays. Coordinates
// are described with domain::MonitorAtCursor. Blocks on the X server (one
// short round trip): run it off the GTK main thread.
#pragma once

#include <optional>

#include "domain/monitor_at_cursor.h"
#include "domain/screen_visible_area.h"

namespace lorvo::platform {

// None when no monitor contains the cursor (or there is no display).
std::optional<domain::MonitorAtCursor> get_monitor_at_cursor();
// All zero when no monitor contains the cursor.
domain::ScreenVisibleArea get_screen_visible_area();

}  // namespace lorvo::platform
