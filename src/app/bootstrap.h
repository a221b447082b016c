// Builds the running application from the generated context: the
// single-instance check, the health guard, the framework with its plugins, the
// windows, the setup steps and the event loop.
#pragma once

#include <memory>

#include "framework/app_context.h"
#include "utils/result.h"

namespace lorvo::framework {
class Application;
}

namespace lorvo::app {

// Installs the framework plugins in their fixed order.
void install_plugins(framework::Application& app);

// Returns only when building the application failed; otherwise the event loop
// ends the process.
Status run(std::unique_ptr<framework::AppContext> context, int argc, char** argv);

}  // namespace lorvo::app
