// Builds the running application from the generated context: the health
// guard, the framework with its plugins, the windows, the setup steps and the
// event loop.
#pragma once

#include "utils/result.h"

namespace lorvo::app {

// Returns only when building the application failed; otherwise the event loop
// ends the process.
Status run(int argc, char** argv);

}  // namespace lorvo::app
