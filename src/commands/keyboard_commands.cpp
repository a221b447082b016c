// The keyboard commands: the listener's start and stop, the reset of the held
// keys, the hotkey combinations the listener swallows, and the compositor
// bindings, which no compositor on X11 takes (the listener serves every
// hotkey), so they are read and dropped.
#include "commands/registry.h"
#include "framework/dispatcher.h"
#include "system/keyboard/key_listener.h"

namespace lorvo::commands {
namespace {

// A hotkey binding in the form a compositor would receive it.
struct CompositorBinding {
  std::vector<std::string> keys;
  std::string action_name;
};

}  // namespace

template <>
struct JsonRead<CompositorBinding> {
  static Result<CompositorBinding> read(const json& v) {
    ObjectReader reader(v, "struct CompositorBinding");
    if (!reader) return fail(reader.error());
    auto keys = reader.required<std::vector<std::string>>("keys");
    if (!keys) return fail(keys.error());
    auto action_name = reader.required<std::string>("actionName");
    if (!action_name) return fail(action_name.error());
    return CompositorBinding{std::move(*keys), std::move(*action_name)};
  }
};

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
  table.add_sync("sync_compositor_hotkeys", [](Context& ctx) -> Result<json> {
    auto bindings = ctx.arg<std::vector<CompositorBinding>>("bindings");
    if (!bindings) return fail(std::move(bindings).error());
    return json(nullptr);
  });
}

}  // namespace lorvo::commands
