// The keyboard commands: the listener's start and stop, the reset of the held
// keys, the hotkey combinations the listener swallows, and the compositor
// bindings with what the desktop bound of them.
#include "commands/registry.h"
#include "domain/hotkey.h"
#include "framework/dispatcher.h"
#include "platform/session.h"
#include "system/keyboard/key_listener.h"
#include "system/keyboard/portal_hotkeys.h"

namespace lorvo::commands {
namespace {

// Where the desktop offers global shortcuts on Wayland, the bindings go to
// the desktop; elsewhere (X11, where the listener serves every hotkey, and
// compositors that bind `lorvo --action` themselves) they are read and
// dropped.
Result<json> sync_compositor_hotkeys(Context& ctx) {
  auto bindings = ctx.arg<std::vector<domain::hotkey::CompositorBinding>>("bindings");
  if (!bindings) return fail(std::move(bindings).error());
  if (platform::session_kind() != platform::SessionKind::kWayland) return json(nullptr);
  auto portal = system::keyboard::portal_hotkeys_of(ctx.app());
  if (!portal->available()) return json(nullptr);
  auto synced = portal->sync(*bindings);
  if (!synced) return fail(std::move(synced).error());
  return json(nullptr);
}

}  // namespace

void register_keyboard_commands(CommandTable& table) {
  table.add_sync("start_key_listener", [](Context& ctx) -> Result<json> {
    auto started = system::keyboard::key_listener_of(ctx.app())->start(ctx.app());
    if (!started) return fail(std::move(started).error());
    return json(nullptr);
  });
  table.add_sync("stop_key_listener", [](Context& ctx) -> Result<json> {
    system::keyboard::key_listener_of(ctx.app())->stop();
    return json(nullptr);
  });
  table.add_sync("reset_key_listener_state", [](Context& ctx) -> Result<json> {
    system::keyboard::key_listener_of(ctx.app())->reset_pressed_keys();
    return json(nullptr);
  });
  table.add_sync("sync_hotkey_combos", [](Context& ctx) -> Result<json> {
    auto combos = ctx.arg<std::vector<std::vector<std::string>>>("combos");
    if (!combos) return fail(std::move(combos).error());
    system::keyboard::key_listener_of(ctx.app())->sync_combos(std::move(*combos));
    return json(nullptr);
  });
  // The first call may wait for the desktop's portal to answer.
  table.add_async("sync_compositor_hotkeys", sync_compositor_hotkeys);
  table.add_sync("get_portal_shortcuts", [](Context& ctx) -> Result<json> {
    return json(system::keyboard::portal_hotkeys_of(ctx.app())->bound_json());
  });
}

}  // namespace lorvo::commands
