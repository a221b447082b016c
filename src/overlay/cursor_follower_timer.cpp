// The follower's driver: a GLib timer on the main thread, running while an
// overlay is shown, finds the monitor under the cursor, runs one tick and
// applies what it asks for. Window
// errors are ignored: the next tick tries again when something changes.
//
// GDK gives the monitors in global logical coordinates, the same space
// gtk_window_move uses, but it only knows monitors backed by outputs: a
// screen split into several XRandR monitors (xrandr --setmonitor) reads as
// one. When GDK reports a single monitor the platform layer's answer, which
// sees every XRandR monitor, is read on the blocking pool (it waits on the X
// server) and the tick runs with it back on the main thread; while the
// pointer keeps still the ticks reuse it, reading it again once a second.
#include <gdk/gdk.h>
#include <glib.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "framework/app_handle.h"
#include "framework/runtime.h"
#include "overlay/cursor_follower.h"
#include "platform/monitors.h"
#include "platform/window.h"
#include "state/overlay_state.h"

namespace lorvo::overlay {
namespace {

// How long a platform answer serves while the pointer keeps still.
constexpr std::chrono::seconds kStillLookupInterval{1};

struct Pointer {
  int x = 0;
  int y = 0;
  bool operator==(const Pointer&) const = default;
};

// Main thread.
std::optional<Pointer> pointer_position() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  Pointer out;
  gdk_device_get_position(pointer, nullptr, &out.x, &out.y);
  return out;
}

// Main thread.
int gdk_monitor_count() {
  GdkDisplay* display = gdk_display_get_default();
  return display ? gdk_display_get_n_monitors(display) : 0;
}

// Main thread.
std::optional<CursorScreen> gdk_screen_under(Pointer at) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  const int x = at.x, y = at.y;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle frame{};
    gdk_monitor_get_geometry(monitor, &frame);
    if (x < frame.x || y < frame.y || x >= frame.x + frame.width || y >= frame.y + frame.height)
      continue;
    GdkRectangle work{};
    gdk_monitor_get_workarea(monitor, &work);
    if (work.width <= 0 || work.height <= 0) work = frame;
    return CursorScreen{static_cast<double>(work.x),
                        static_cast<double>(work.y),
                        static_cast<double>(work.width),
                        static_cast<double>(work.height),
                        static_cast<double>(gdk_monitor_get_scale_factor(monitor)),
                        static_cast<double>(x),
                        static_cast<double>(y)};
  }
  return std::nullopt;
}

class GlibFollowerTimer final : public FollowerTimer {
 public:
  explicit GlibFollowerTimer(framework::AppHandle& app) : app_(app) {
    for (const char* label : {kPillLabel, kToastLabel}) {
      auto window = app_.window(label);
      if (!window) continue;
      Watched watched{window, 0, window->is_visible()};
      watched.id = window->watch_shown([this, label = std::string(label)](bool shown) {
        for (auto& w : watched_)
          if (w.window->label() == label) w.shown = shown;
        follow_while_shown();
      });
      watched_.push_back(std::move(watched));
    }
    if (auto state = app_.state().get<state::overlay::OverlayState>()) {
      std::weak_ptr<GlibFollowerTimer*> alive = alive_;
      framework::AppHandle& app = app_;
      state->observe_changes([&app, alive] {
        app.post_to_main([alive] {
          if (auto self = alive.lock()) (*self)->wake();
        });
      });
    }
    follow_while_shown();
  }
  ~GlibFollowerTimer() override {
    if (auto state = app_.state().get<state::overlay::OverlayState>()) state->observe_changes({});
    for (auto& w : watched_) w.window->unwatch_shown(w.id);
    if (source_) g_source_remove(source_);
  }

  bool awake() const override { return source_ != 0; }
  bool slowed() const override { return source_ != 0 && interval_ == kStillInterval; }

 private:
  struct Watched {
    std::shared_ptr<platform::Window> window;
    uint64_t id = 0;
    bool shown = false;
  };

  // Main thread: runs the timer exactly while an overlay is shown.
  void follow_while_shown() {
    bool any = false;
    for (const auto& w : watched_) any = any || w.shown;
    if (any && !source_) {
      active_at_ = Clock::now();
      start_source(kFollowInterval);
      tick();
    } else if (!any && source_) {
      g_source_remove(source_);
      source_ = 0;
      last_lookup_.reset();
    }
  }

  void start_source(std::chrono::milliseconds interval) {
    interval_ = interval;
    source_ =
        g_timeout_add(static_cast<guint>(interval.count()), &GlibFollowerTimer::on_tick, this);
  }

  static gboolean on_tick(gpointer data) {
    auto* self = static_cast<GlibFollowerTimer*>(data);
    self->tick();
    return self->pace() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
  }

  // Main thread: the overlays' state changed; a slowed timer takes it at
  // once and runs at the full rate again.
  void wake() {
    if (!source_) return;
    active_at_ = Clock::now();
    tick();
    if (interval_ != kFollowInterval) {
      g_source_remove(source_);
      start_source(kFollowInterval);
    }
  }

  // After a tick: the rate the next ones need. True when a new source took
  // over from the one that ticked.
  bool pace() {
    const bool busy = follower_.settling() || Clock::now() - active_at_ < kStillAfter;
    const auto wanted = busy ? kFollowInterval : kStillInterval;
    if (!source_ || wanted == interval_) return false;
    start_source(wanted);
    return true;
  }

  void tick() {
    auto pointer = pointer_position();
    if (!pointer) return;
    if (pointer != last_pointer_) {
      last_pointer_ = pointer;
      active_at_ = Clock::now();
    }
    if (gdk_monitor_count() > 1) {
      run_tick(gdk_screen_under(*pointer));
      return;
    }
    // The platform's answer depends on the pointer and on a layout that
    // rarely changes: while the pointer keeps still, the last answer is
    // used again, and read afresh every kStillLookupInterval so a changed
    // layout is still taken.
    const auto now = Clock::now();
    if (last_lookup_ && last_lookup_->pointer == *pointer &&
        now - last_lookup_->at < kStillLookupInterval) {
      run_tick(last_lookup_->screen);
      return;
    }
    // One lookup at a time; a tick that finds one under way is skipped.
    if (lookup_in_flight_) return;
    lookup_in_flight_ = true;
    std::weak_ptr<GlibFollowerTimer*> alive = alive_;
    framework::AppHandle& app = app_;
    const Pointer before = *pointer;
    app_.runtime().spawn_blocking([&app, alive, before] {
      auto monitor = platform::get_monitor_at_cursor();
      app.post_to_main([alive, before, monitor] {
        auto self = alive.lock();
        if (self) (*self)->apply_platform_monitor(before, monitor);
      });
    });
  }

  // Main thread, with the platform's answer read on the pool.
  void apply_platform_monitor(Pointer before,
                              const std::optional<domain::MonitorAtCursor>& monitor) {
    lookup_in_flight_ = false;
    last_lookup_.reset();
    if (!monitor) {
      run_tick(std::nullopt);
      return;
    }
    // The flip reference needs the cursor seen both ways at one moment: the
    // pointer unmoved across the lookup and where the platform saw it.
    auto after = pointer_position();
    if (after && *after == before && std::abs(monitor->cursor_x - before.x) < 1)
      flip_top_ = flip_top_from_cursor(*monitor, before.y);
    if (!flip_top_) return;  // the pointer kept moving; the next tick tries again
    const CursorScreen screen = cursor_screen_from_platform(*monitor, *flip_top_);
    // Kept for the ticks to come only when it was read where the pointer is.
    if (after && *after == before) last_lookup_ = Lookup{before, Clock::now(), screen};
    run_tick(screen);
  }

  void run_tick(const std::optional<CursorScreen>& screen) {
    auto state = app_.state().get<state::overlay::OverlayState>();
    if (!state) return;
    auto pill = app_.window(kPillLabel);
    auto toast = app_.window(kToastLabel);
    TickInput in;
    in.screen = screen;
    in.size = state->pill_window_size();
    in.phase = state->phase();
    in.hover_enabled = state->pill_hover_enabled();
    in.pill_exists = pill != nullptr;
    in.toast_exists = toast != nullptr;
    in.now = Clock::now();
    TickActions actions = follower_.tick(in);
    if (pill && actions.pill_size)
      (void)pill->set_inner_size(actions.pill_size->width, actions.pill_size->height);
    if (pill && actions.pill_position)
      (void)pill->set_position(actions.pill_position->x, actions.pill_position->y);
    if (toast && actions.toast_position)
      (void)toast->set_position(actions.toast_position->x, actions.toast_position->y);
    if (pill && actions.pill_click_through)
      (void)pill->set_click_through(*actions.pill_click_through);
    if (actions.emit) {
      nlohmann::ordered_json payload = nlohmann::ordered_json::object();
      payload["expanded"] = actions.emit->expanded;
      payload["hovered"] = actions.emit->hovered;
      app_.emit("pill_expanded", payload);
    }
  }

  framework::AppHandle& app_;
  CursorFollower follower_;
  std::vector<Watched> watched_;
  guint source_ = 0;
  std::chrono::milliseconds interval_ = kFollowInterval;
  // When the pointer last moved or the overlays' state last changed.
  Clock::time_point active_at_{};
  std::optional<Pointer> last_pointer_;
  // The last platform answer and where the pointer was when it was read.
  struct Lookup {
    Pointer pointer;
    Clock::time_point at;
    CursorScreen screen;
  };
  bool lookup_in_flight_ = false;
  std::optional<Lookup> last_lookup_;
  std::optional<double> flip_top_;
  // Lookups finishing after the timer is gone find this expired.
  std::shared_ptr<GlibFollowerTimer*> alive_ = std::make_shared<GlibFollowerTimer*>(this);
};

}  // namespace

std::unique_ptr<FollowerTimer> start_cursor_follower(framework::AppHandle& app) {
  return std::make_unique<GlibFollowerTimer>(app);
}

}  // namespace lorvo::overlay
