// The overlay commands: the dictation phase the overlays mirror, showing and
// hiding the overlays without taking the focus, concealing an overlay until
// its page painted the card it is shown for, the pill's focus switch, size
// mode and hover switch, and the toast's click-through.
#include "commands/record_read.h"
#include "commands/registry.h"
#include "domain/overlay_types.h"
#include "framework/dispatcher.h"
#include "platform/window.h"
#include "state/overlay_state.h"

namespace lorvo::commands {
namespace {

using lorvo::overlay::kPillLabel;
using lorvo::overlay::kToastLabel;
using state::overlay::OverlayState;

Result<json> set_phase(Context& ctx) {
  auto text = ctx.arg<std::string>("phase");
  if (!text) return fail(text.error());
  auto phase = lorvo::overlay::parse_phase(*text);
  if (!phase) return fail("invalid phase: " + *text);
  auto state = ctx.state<OverlayState>("state");
  if (!state) return fail(state.error());
  (*state)->set_phase(*phase);
  json payload = json::object();
  payload["phase"] = std::string(lorvo::overlay::phase_name(*phase));
  ctx.app().emit("overlay_phase", payload);
  return json(nullptr);
}

Result<json> set_overlay_window_visible(Context& ctx) {
  auto label = ctx.arg<std::string>("label");
  if (!label) return fail(label.error());
  auto visible = ctx.arg<bool>("visible");
  if (!visible) return fail(visible.error());
  if (*label != kPillLabel && *label != kToastLabel)
    return fail("not an overlay window: " + *label);
  auto window = ctx.app().window(*label);
  if (!window) return json(nullptr);
  auto done = *visible ? window->show_overlay_no_focus() : window->hide();
  if (!done) return fail(done.error());
  return json(nullptr);
}

// The overlay window a page names, or an error for any other label. An
// overlay that does not exist (yet) is null.
Result<std::shared_ptr<platform::Window>> overlay_window(Context& ctx) {
  auto label = ctx.arg<std::string>("label");
  if (!label) return fail(label.error());
  if (*label != kPillLabel && *label != kToastLabel)
    return fail("not an overlay window: " + *label);
  return ctx.app().window(*label);
}

Result<json> conceal_overlay_window(Context& ctx) {
  auto window = overlay_window(ctx);
  if (!window) return fail(window.error());
  auto card = ctx.arg<uint32_t>("sequence");
  if (!card) return fail(card.error());
  if (!*window) return json(nullptr);
  if (auto done = (*window)->conceal_overlay(*card); !done) return fail(done.error());
  return json(nullptr);
}

// "shown" once the frame with the page's number is on screen, "waiting"
// while the window still holds an earlier frame (the page asks again at its
// next frame), "replaced" when another card is current or the window is not
// shown.
Result<json> reveal_overlay_window(Context& ctx) {
  using Reveal = platform::Window::Reveal;
  auto window = overlay_window(ctx);
  if (!window) return fail(window.error());
  auto card = ctx.arg<uint32_t>("sequence");
  if (!card) return fail(card.error());
  if (!*window) return json("replaced");
  auto revealed = (*window)->reveal_overlay(*card);
  if (!revealed) return fail(revealed.error());
  switch (*revealed) {
    case Reveal::kShown:
      return json("shown");
    case Reveal::kWaiting:
      return json("waiting");
    case Reveal::kReplaced:
      break;
  }
  return json("replaced");
}

Result<json> set_overlay_focusable(Context& ctx) {
  auto focusable = ctx.arg<bool>("focusable");
  if (!focusable) return fail(focusable.error());
  auto pill = ctx.app().window(kPillLabel);
  if (!pill) return json(nullptr);
  if (auto done = pill->set_overlay_focusable(*focusable); !done) return fail(done.error());
  return json(nullptr);
}

Result<json> set_pill_window_size(Context& ctx) {
  auto value = ctx.arg<json>("size");
  if (!value) return fail(value.error());
  auto index = read_unit_variant(*value, lorvo::overlay::kPillWindowSizeNames);
  if (!index) return fail(invalid_args("size", ctx.call().name, index.error()));
  auto state = ctx.state<OverlayState>("state");
  if (!state) return fail(state.error());
  (*state)->set_pill_window_size(static_cast<lorvo::overlay::PillWindowSize>(*index));
  return json(nullptr);
}

Result<json> set_pill_hover_enabled(Context& ctx) {
  auto enabled = ctx.arg<bool>("enabled");
  if (!enabled) return fail(enabled.error());
  auto state = ctx.state<OverlayState>("state");
  if (!state) return fail(state.error());
  (*state)->set_pill_hover_enabled(*enabled);
  return json(nullptr);
}

Result<json> set_toast_overlay_click_through(Context& ctx) {
  auto click_through = ctx.arg<bool>("clickThrough");
  if (!click_through) return fail(click_through.error());
  auto toast = ctx.app().window(kToastLabel);
  if (!toast) return json(nullptr);
  if (auto done = toast->set_click_through(*click_through); !done) return fail(done.error());
  return json(nullptr);
}

}  // namespace

void register_overlay_commands(CommandTable& table) {
  table.add_sync("set_phase", set_phase);
  table.add_sync("set_overlay_window_visible", set_overlay_window_visible);
  table.add_sync("conceal_overlay_window", conceal_overlay_window);
  table.add_sync("reveal_overlay_window", reveal_overlay_window);
  table.add_sync("set_overlay_focusable", set_overlay_focusable);
  table.add_sync("set_pill_window_size", set_pill_window_size);
  table.add_sync("set_pill_hover_enabled", set_pill_hover_enabled);
  table.add_sync("set_toast_overlay_click_through", set_toast_overlay_click_through);
}

}  // namespace lorvo::commands
