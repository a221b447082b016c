/*
 * Carries placements and level reports to a main-thread LevelBarsDriver, and its pictures on to
 * the pill's window. A placement is posted, handed to the driver, and then decides both whether
 * reports are forwarded and whether the pulse timer runs. Reports arrive through an observer that
 * tests an atomic flag before posting. Posted work and callbacks hold weak references, so whatever
 * runs late finds nothing to act on.
 */
#include "overlay/level_bars_feed.h"

#include <glib.h>

#include <mutex>

#include "domain/overlay_types.h"
#include "framework/app_handle.h"
#include "framework/state_registry.h"
#include "platform/window.h"
#include "state/overlay_state.h"
#include "utils/logging.h"

namespace lorvo::overlay {
namespace {

constexpr const char* kTarget = "desktop_lib::overlay::level_bars";

}  // namespace

std::shared_ptr<PillLevelBars> PillLevelBars::of(framework::AppHandle& app) {
  static std::mutex making;
  // Held from the lookup until the new instance is managed, so two first callers cannot each make
  // one and observe the levels twice.
  std::lock_guard lock(making);
  if (auto bars = app.state().get<PillLevelBars>()) return bars;
  auto bars = std::make_shared<PillLevelBars>(app);
  if (auto overlay = app.state().get<state::overlay::OverlayState>()) {
    std::weak_ptr<PillLevelBars> weak = bars;
    overlay->observe_levels([weak](const std::vector<float>& levels) {
      auto self = weak.lock();
      // Relaxed order is enough because the flag guards no other data: a report that slips through
      // after recording ends is dropped by on_levels, which checks the mode again.
      if (!self || !self->recording_.load(std::memory_order_relaxed)) return;
      self->app_.post_to_main([weak, levels] {
        if (auto bars = weak.lock()) bars->levels(levels);
      });
    });
  }
  app.state().manage(bars);
  return bars;
}

PillLevelBars::PillLevelBars(framework::AppHandle& app)
    : app_(app), driver_([this](const std::optional<LevelBarsPicture>& picture) {
        auto window = app_.window(kPillLabel);
        if (!window) return;
        if (auto shown = window->show_level_bars(picture); !shown)
          logging::warn(kTarget, "The pill's level bars could not be painted: {}", shown.error());
      }) {}

PillLevelBars::~PillLevelBars() {
  if (pulse_source_) g_source_remove(pulse_source_);
}

void PillLevelBars::place(std::optional<LevelBarsSpec> spec) {
  std::weak_ptr<PillLevelBars> weak = weak_from_this();
  app_.post_to_main([weak, spec = std::move(spec)]() mutable {
    if (auto self = weak.lock()) self->apply(std::move(spec));
  });
}

void PillLevelBars::apply(std::optional<LevelBarsSpec> spec) {
  driver_.set(std::move(spec));
  // The flag and the pulse are both read from the driver's mode, so they follow set().
  recording_.store(driver_.recording(), std::memory_order_relaxed);
  follow_pulse();
}

void PillLevelBars::levels(const std::vector<float>& levels) { driver_.on_levels(levels); }

// The pulse beats while the bars load and stops with them.
void PillLevelBars::follow_pulse() {
  if (!driver_.loading()) {
    if (pulse_source_) g_source_remove(pulse_source_);
    pulse_source_ = 0;
    return;
  }
  if (pulse_source_) return;
  // The source holds a reference of its own: it may outlive the managed
  // state by a beat at the exit.
  auto* held = new std::weak_ptr<PillLevelBars>(weak_from_this());
  // GLib runs the last callback whenever the source goes, by g_source_remove or by
  // G_SOURCE_REMOVE, so the weak reference is freed on either path.
  pulse_source_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(kLevelStep.count()),
      [](gpointer data) -> gboolean {
        auto self = static_cast<std::weak_ptr<PillLevelBars>*>(data)->lock();
        if (!self) return G_SOURCE_REMOVE;
        self->driver_.on_pulse();
        return G_SOURCE_CONTINUE;
      },
      held, [](gpointer data) { delete static_cast<std::weak_ptr<PillLevelBars>*>(data); });
}

}  // namespace lorvo::overlay
