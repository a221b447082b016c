// The main-window commands: bring "main" forward (from the tray, a toast's
// action or the pill), set its icon to the colour theme's variant, and tell
// the calling page whether its developer tools were opened (its console then
// has a reader for the application's log lines).
#include "commands/registry.h"
#include "framework/assets.h"
#include "framework/dispatcher.h"

namespace lorvo::commands {
namespace {

constexpr const char* kMainWindowMissing = "main window not found";

Result<json> surface_main_window(Context& ctx) {
  auto main = ctx.app().window("main");
  if (!main) return fail(kMainWindowMissing);
  if (auto surfaced = main->surface(); !surfaced) return fail(surfaced.error());
  return json(nullptr);
}

Result<json> set_window_icon(Context& ctx) {
  auto theme = ctx.arg<std::string>("theme");
  if (!theme) return fail(theme.error());
  auto icon = framework::assets::icon_png(*theme == "ember" ? framework::assets::Icon::kEmber
                                                            : framework::assets::Icon::kDefault);
  auto main = ctx.app().window("main");
  if (!main) return fail(kMainWindowMissing);
  if (!icon) return fail("the application icon is missing from the program");
  if (auto set = main->set_icon_png(icon->data); !set) return fail(set.error());
  return json(nullptr);
}

Result<json> developer_tools_opened(Context& ctx) {
  auto window = ctx.app().window(ctx.call().window_label);
  return json(window && window->developer_tools_opened());
}

}  // namespace

void register_window_commands(CommandTable& table) {
  table.add_sync("surface_main_window", surface_main_window);
  table.add_sync("set_window_icon", set_window_icon);
  table.add_sync("developer_tools_opened", developer_tools_opened);
}

}  // namespace lorvo::commands
