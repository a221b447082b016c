// Whether the folder of the running executable can take an update.
#include "commands/registry.h"
#include "framework/dispatcher.h"
#include "system/update/location_probe.h"

namespace lorvo::commands {

void register_app_location_commands(CommandTable& table) {
  table.add_sync("check_app_location_writable", [](Context&) -> Result<json> {
    auto writable = system::update::check_app_location_writable();
    if (!writable) return fail(writable.error());
    return json(*writable);
  });
}

}  // namespace lorvo::commands
