// Page side of events: a page subscribes by name (the application then
// delivers those events to it), and sends events to every window or to one
// label. Names only the native side may send are refused.
#include "framework/application.h"
#include "framework/events.h"
#include "framework/plugins/plugins.h"

namespace lorvo::framework::plugins {

// The handlers check their arguments in turn and return the first error before anything is
// registered or sent. They keep a reference to `app`, which must outlive them.
void install_event_plugin(Application& app) {
  auto& table = app.plugin_commands();
  table.add_sync("plugin:event|listen", [&app](commands::Context& ctx) -> Result<commands::json> {
    auto event = ctx.arg<std::string>("event");
    if (!event) return fail(event.error());
    auto handler = ctx.arg<uint64_t>("handler");
    if (!handler) return fail(handler.error());
    if (!events::is_valid_name(*event)) return fail("invalid event name `" + *event + "`");
    // The window label comes from the call and not from the arguments, so a page subscribes for
    // its own window.
    app.listeners().listen(ctx.call().window_label, *event, *handler);
    // The handler number doubles as the subscription id; the page passes it back as `eventId` to
    // unlisten.
    return commands::json(*handler);
  });
  table.add_sync("plugin:event|unlisten", [&app](commands::Context& ctx) -> Result<commands::json> {
    auto event = ctx.arg<std::string>("event");
    if (!event) return fail(event.error());
    auto id = ctx.arg<uint64_t>("eventId");
    if (!id) return fail(id.error());
    app.listeners().unlisten(ctx.call().window_label, *event, *id);
    return commands::json(nullptr);
  });
  table.add_sync("plugin:event|emit", [&app](commands::Context& ctx) -> Result<commands::json> {
    auto event = ctx.arg<std::string>("event");
    if (!event) return fail(event.error());
    // Two layers: the Result fails for an argument that cannot be read, while an absent payload is
    // an empty optional and goes out as JSON null.
    auto payload = ctx.optional_arg<commands::json>("payload");
    if (!payload) return fail(payload.error());
    // Sending has a check of its own, whereas listen asks just for a valid name.
    if (auto allowed = events::check_page_event(*event); !allowed) return fail(allowed.error());
    app.emit(*event, payload->value_or(commands::json(nullptr)));
    return commands::json(nullptr);
  });
  // Like emit, but `target` names the receiving label.
  table.add_sync("plugin:event|emit_to", [&app](commands::Context& ctx) -> Result<commands::json> {
    auto target = ctx.arg<std::string>("target");
    if (!target) return fail(target.error());
    auto event = ctx.arg<std::string>("event");
    if (!event) return fail(event.error());
    auto payload = ctx.optional_arg<commands::json>("payload");
    if (!payload) return fail(payload.error());
    if (auto allowed = events::check_page_event(*event); !allowed) return fail(allowed.error());
    app.emit_to(*target, *event, payload->value_or(commands::json(nullptr)));
    return commands::json(nullptr);
  });
}

}  // namespace lorvo::framework::plugins
