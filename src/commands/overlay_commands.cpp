// The overlay commands: the dictation phase the overlays mirror, showing and
// hiding the overlays without taking the focus, concealing an overlay until
// its page painted the card it is shown for, the pill's focus switch, size
// mode and hover switch, the pill's level bars, and the toast's
// click-through.
#include <algorithm>
#include <cmath>
#include <optional>

#include "commands/record_read.h"
#include "commands/registry.h"
#include "domain/overlay_types.h"
#include "framework/dispatcher.h"
#include "overlay/level_bars_feed.h"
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

// The largest box or window coordinate a placement may name, in logical
// pixels: far beyond any overlay, short of numbers that overflow a pixel.
constexpr double kLargestPlace = 1 << 15;
// The page draws a button or two over the bars, never more than this.
constexpr size_t kMostCovers = 8;

Result<double> place_number(const json& object, const char* key, double least) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number())
    return fail(std::string("level bars: ") + key + " must be a number");
  const double value = it->get<double>();
  if (!std::isfinite(value) || value < least || value > kLargestPlace)
    return fail(std::string("level bars: ") + key + " is out of range");
  return value;
}

Result<lorvo::overlay::Rgb> place_color(const json& object, const char* key) {
  auto it = object.find(key);
  auto color = it != object.end() && it->is_string()
                   ? lorvo::overlay::parse_hex_color(it->get_ref<const std::string&>())
                   : std::nullopt;
  if (!color) return fail(std::string("level bars: ") + key + " must be a colour as #rrggbb");
  return *color;
}

// The placement the pill's page sends: the bars' box, the pill's inside
// they are cut to, what it draws over them, the pill's opacity, the page's device pixel ratio, what
// the bars do and their two colours.
Result<lorvo::overlay::LevelBarsSpec> level_bars_spec(const json& value) {
  using lorvo::overlay::LevelBarsSpec;
  if (!value.is_object()) return fail("level bars: expected an object or null");
  LevelBarsSpec spec;
  struct Field {
    const json* object;
    const char* key;
    double least;
    double* out;
  };
  auto clip = value.find("clip");
  if (clip == value.end() || !clip->is_object()) return fail("level bars: clip must be an object");
  const Field fields[] = {
      {&value, "x", -kLargestPlace, &spec.x},          {&value, "y", -kLargestPlace, &spec.y},
      {&value, "width", 1, &spec.width},               {&value, "height", 1, &spec.height},
      {&value, "opacity", 0, &spec.opacity},           {&value, "scale", 0.25, &spec.device_scale},
      {&*clip, "x", -kLargestPlace, &spec.clip.x},     {&*clip, "y", -kLargestPlace, &spec.clip.y},
      {&*clip, "width", 0, &spec.clip.width},          {&*clip, "height", 0, &spec.clip.height},
      {&*clip, "radius", 0, &spec.clip.radius},
  };
  for (const auto& field : fields) {
    auto number = place_number(*field.object, field.key, field.least);
    if (!number) return fail(number.error());
    *field.out = *number;
  }
  spec.opacity = std::min(1.0, spec.opacity);
  if (auto covers = value.find("covers"); covers != value.end()) {
    if (!covers->is_array() || covers->size() > kMostCovers)
      return fail("level bars: covers must be a list of at most 8 boxes");
    for (const auto& cover : *covers) {
      if (!cover.is_object()) return fail("level bars: covers must be a list of at most 8 boxes");
      lorvo::overlay::RoundedRect box;
      const Field parts[] = {{&cover, "x", -kLargestPlace, &box.x},
                             {&cover, "y", -kLargestPlace, &box.y},
                             {&cover, "width", 0, &box.width},
                             {&cover, "height", 0, &box.height},
                             {&cover, "radius", 0, &box.radius}};
      for (const auto& part : parts) {
        auto number = place_number(*part.object, part.key, part.least);
        if (!number) return fail(number.error());
        *part.out = *number;
      }
      spec.covers.push_back(box);
    }
  }
  auto mode = value.find("mode");
  const std::string name = mode != value.end() && mode->is_string() ? mode->get<std::string>() : "";
  if (name == "still") spec.mode = LevelBarsSpec::Mode::kStill;
  else if (name == "recording") spec.mode = LevelBarsSpec::Mode::kRecording;
  else if (name == "loading") spec.mode = LevelBarsSpec::Mode::kLoading;
  else return fail("level bars: mode must be one of still, recording, loading");
  auto signal = place_color(value, "signalColor");
  if (!signal) return fail(signal.error());
  auto processing = place_color(value, "processingColor");
  if (!processing) return fail(processing.error());
  spec.signal_color = *signal;
  spec.processing_color = *processing;
  return spec;
}

// The pill's page places its level bars (or takes them away with null);
// the window moves them from then on.
Result<json> set_pill_level_bars(Context& ctx) {
  auto value = ctx.arg<json>("bars");
  if (!value) return fail(value.error());
  std::optional<lorvo::overlay::LevelBarsSpec> spec;
  if (!value->is_null()) {
    auto parsed = level_bars_spec(*value);
    if (!parsed) return fail(parsed.error());
    spec = *parsed;
  }
  lorvo::overlay::PillLevelBars::of(ctx.app())->place(std::move(spec));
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
  table.add_sync("set_pill_level_bars", set_pill_level_bars);
  table.add_sync("set_toast_overlay_click_through", set_toast_overlay_click_through);
}

}  // namespace lorvo::commands
