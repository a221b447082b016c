// Exit and restart for the pages. Both take the normal quit path, so the
// exit hooks (the database checkpoint among them) run first.
#include "framework/application.h"
#include "framework/plugins/plugins.h"

namespace lorvo::framework::plugins {

void install_process_plugin(Application& app) {
  auto& table = app.plugin_commands();
  table.add_sync("plugin:process|exit", [&app](commands::Context& ctx) -> Result<commands::json> {
    auto code = ctx.optional_arg<int32_t>("code");
    if (!code) return fail(code.error());
    app.request_exit(code->value_or(0));
    return commands::json(nullptr);
  });
  table.add_sync("plugin:process|restart", [&app](commands::Context&) -> Result<commands::json> {
    app.request_restart();
    return commands::json(nullptr);
  });
}

}  // namespace lorvo::framework::plugins
