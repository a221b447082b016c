// The small script every page gets before its own scripts run: the IPC entry
// (invoke over the app's scheme), the platform the OS plugin reports and the
// delivery of native events (the loop that asks the window's event channel
// for them), under window.__LORVO__. The interface's
// bridge (web/src/bridge) builds on it.
#pragma once

#include <string>
#include <string_view>

namespace lorvo::framework {

std::string bridge_runtime_script(std::string_view window_label, std::string_view origin);

}  // namespace lorvo::framework
