// The tray commands: the icon's update form with its "Install Update" item,
// and the title beside the icon.
#include <array>

#include "commands/record_read.h"
#include "commands/registry.h"
#include "framework/dispatcher.h"
#include "system/tray/tray.h"

namespace lorvo::commands {
namespace {

// A name's position is its MenuIconVariant value: "update" is index 1 and is cast as it stands, so
// reordering this list changes which icon is set.
constexpr std::array<std::string_view, 2> kVariants = {"default", "update"};

Result<json> set_menu_icon(Context& ctx) {
  auto value = ctx.arg<json>("variant");
  if (!value) return fail(value.error());
  auto index = read_unit_variant(*value, kVariants);
  // A variant that cannot be read ends here, before the cast, and the tray is left untouched.
  if (!index) return fail(invalid_args("variant", ctx.call().name, index.error()));
  if (auto done = system::tray::set_menu_icon(static_cast<system::tray::MenuIconVariant>(*index));
      !done)
    return fail(done.error());
  return json(nullptr);
}

Result<json> set_tray_title(Context& ctx) {
  auto title = ctx.optional_arg<std::string>("title");
  if (!title) return fail(title.error());
  // An absent title is no error: the empty optional is handed to the tray as it is.
  if (auto done = system::tray::set_tray_title(*title); !done) return fail(done.error());
  return json(nullptr);
}

}  // namespace

void register_tray_commands(CommandTable& table) {
  table.add_sync("set_menu_icon", set_menu_icon);
  table.add_sync("set_tray_title", set_tray_title);
}

}  // namespace lorvo::commands
