// The application's identity as the pages ask for it (the "About" view and
// the version caption show it).
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include "framework/application.h"
#include "framework/plugins/plugins.h"

namespace lorvo::framework::plugins {

// Answers the pages' questions about the application through commands added to the plugin table.
// Name, version and identifier are read from the application's context at each call, while the
// framework version is put together from the WebKitGTK library loaded at run time. The handlers
// that read the context hold app by reference, so it must outlive them.
void install_app_plugin(Application& app) {
  auto& table = app.plugin_commands();
  table.add_sync("plugin:app|name", [&app](commands::Context&) -> Result<commands::json> {
    return commands::json(app.context().product_name);
  });
  table.add_sync("plugin:app|version", [&app](commands::Context&) -> Result<commands::json> {
    return commands::json(app.context().version);
  });
  table.add_sync("plugin:app|identifier", [&app](commands::Context&) -> Result<commands::json> {
    return commands::json(app.context().identifier);
  });
  table.add_sync("plugin:app|framework_version", [](commands::Context&) -> Result<commands::json> {
    return commands::json(fmt::format("WebKitGTK {}.{}.{}", webkit_get_major_version(),
                                      webkit_get_minor_version(), webkit_get_micro_version()));
  });
}

}  // namespace lorvo::framework::plugins
