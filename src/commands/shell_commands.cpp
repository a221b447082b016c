// Shell commands that need nothing beyond the dispatcher: what this platform
// supports, where the running executable is, and the macOS window-dressing
// commands that read their arguments and change nothing here.
#include "commands/registry.h"
#include "framework/dispatcher.h"
#include "platform/session.h"
#include "system/keyboard/portal_hotkeys.h"
#include "system/update/install.h"

namespace lorvo::commands {
namespace {

// Reads the arguments like every command and drops them.
template <class... Ts, class... Keys>
Result<json> read_and_drop(Context& ctx, Keys... keys) {
  std::string error;
  auto check = [&](auto result) {
    if (error.empty() && !result) error = result.error();
  };
  (check(ctx.arg<Ts>(keys)), ...);
  if (!error.empty()) return fail(error);
  return json(nullptr);
}

}  // namespace

void register_shell_commands(CommandTable& table) {
  // Terminals on Linux paste with Ctrl+Shift+V, so per-application paste key
  // bindings are offered.
  table.add_sync("supports_paste_keybinds", [](Context&) -> Result<json> { return json(true); });
  table.add_sync("supports_app_detection", [](Context&) -> Result<json> { return json(true); });
  // On Wayland the desktop's portal is asked whether it offers global
  // shortcuts, which may take a moment the first time.
  table.add_async("get_hotkey_strategy", [](Context& ctx) -> Result<json> {
    auto kind = platform::session_kind();
    if (kind == platform::SessionKind::kWayland &&
        system::keyboard::portal_hotkeys_of(ctx.app())->available())
      return json(system::keyboard::kPortalStrategy);
    return json(platform::hotkey_strategy(kind));
  });
  // Lines the user pastes into a compositor's configuration run this file:
  // a copy started from its build folder is on no one's PATH.
  table.add_sync("get_executable_path", [](Context&) -> Result<json> {
    auto exe = system::update::running_executable();
    if (!exe) return fail(exe.error());
    return json(exe->string());
  });
  table.add_sync("restore_overlay_focus", [](Context&) -> Result<json> { return json(nullptr); });
  table.add_sync("set_titlebar_colors", [](Context& ctx) {
    return read_and_drop<std::string, std::string, std::string>(ctx, "caption", "text", "border");
  });
  table.add_sync("notify_pill_style_info",
                 [](Context& ctx) { return read_and_drop<uint32_t, std::string>(ctx, "count", "name"); });
  table.add_sync("set_pill_visibility", [](Context& ctx) { return read_and_drop<std::string>(ctx, "visibility"); });
  table.add_sync("sync_native_pill_assistant", [](Context& ctx) { return read_and_drop<std::string>(ctx, "payload"); });
  table.add_sync("tie_process_to_app_lifetime", [](Context& ctx) { return read_and_drop<uint32_t>(ctx, "pid"); });
}

}  // namespace lorvo::commands
