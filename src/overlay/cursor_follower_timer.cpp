// The follower's driver: a GLib timer on the main thread reads the monitor
// under the cursor through GDK (global logical coordinates, the same space
// gtk_window_move uses), runs one tick and applies what it asks for. Window
// errors are ignored: the next tick tries again when something changes.
#include <gdk/gdk.h>
#include <glib.h>

#include "framework/app_handle.h"
#include "overlay/cursor_follower.h"
#include "platform/window.h"
#include "state/overlay_state.h"

namespace lorvo::overlay {
namespace {

std::optional<CursorScreen> screen_under_cursor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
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
    source_ = g_timeout_add(static_cast<guint>(kFollowInterval.count()), &GlibFollowerTimer::on_tick,
                            this);
  }
  ~GlibFollowerTimer() override {
    if (source_) g_source_remove(source_);
  }

 private:
  static gboolean on_tick(gpointer data) {
    static_cast<GlibFollowerTimer*>(data)->tick();
    return G_SOURCE_CONTINUE;
  }

  void tick() {
    auto state = app_.state().get<state::overlay::OverlayState>();
    if (!state) return;
    auto pill = app_.window(kPillLabel);
    auto toast = app_.window(kToastLabel);
    TickInput in;
    in.screen = screen_under_cursor();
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
    if (pill && actions.pill_click_through) (void)pill->set_click_through(*actions.pill_click_through);
    if (actions.emit) {
      nlohmann::ordered_json payload = nlohmann::ordered_json::object();
      payload["expanded"] = actions.emit->expanded;
      payload["hovered"] = actions.emit->hovered;
      app_.emit("pill_expanded", payload);
    }
  }

  framework::AppHandle& app_;
  CursorFollower follower_;
  guint source_ = 0;
};

}  // namespace

std::unique_ptr<FollowerTimer> start_cursor_follower(framework::AppHandle& app) {
  return std::make_unique<GlibFollowerTimer>(app);
}

}  // namespace lorvo::overlay
