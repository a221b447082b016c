/*
 * Builds the pill and toast windows through one shared routine that differs only in label, size,
 * place, bottom margin and whether the window is shown at the end. Both places are worked out from
 * the primary monitor's logical size, with a fixed fallback when GDK offers no usable monitor.
 */
#include "overlay/overlay_windows.h"

#include <gdk/gdk.h>

#include "domain/overlay_types.h"
#include "overlay/cursor_follower.h"
#include "utils/logging.h"

namespace lorvo::overlay {
namespace {

constexpr const char* kTarget = "desktop_lib::overlay";

// Returns early with success when the label is taken, leaving that window's size, place and
// visibility untouched. Otherwise the order matters: create hidden, make non-activating, size and
// place, and only then show. Errors from sizing, placing and showing are dropped, so success means
// only that the window exists.
Status ensure_overlay(framework::Application& app, framework::MainThread main, const char* label,
                      LogicalSize size, bool visible, double x, double y, double bottom_margin) {
  if (app.has_window(label)) return {};
  framework::WindowSpec spec;
  spec.label = label;
  // The overlays' own lighter page; the flag picks the pill or the toast.
  spec.page = std::string("overlay.html?") + label + "=1";
  spec.title = label;
  spec.width = static_cast<int>(size.width);
  spec.height = static_cast<int>(size.height);
  spec.resizable = false;
  spec.decorations = false;
  spec.transparent = true;
  spec.always_on_top = true;
  spec.focusable = false;
  spec.skip_taskbar = true;
  spec.keep_running_hidden = true;
  // Built hidden even for the toast: it is shown only once it can no longer
  // take the focus.
  spec.visible = false;
  auto created = app.create_window(main, spec);
  if (!created) return fail(created.error());
  auto& window = **created;
  if (auto configured = window.configure_overlay_non_activating(bottom_margin); !configured)
    logging::error(kTarget, "Failed to configure {} as non-activating: {}", label,
                   configured.error());
  (void)window.set_inner_size(size.width, size.height);
  (void)window.set_position(x, y);
  if (visible) (void)window.show_overlay_no_focus();
  return {};
}

}  // namespace

LogicalSize primary_screen_size() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* primary = display ? gdk_display_get_primary_monitor(display) : nullptr;
  // GDK may name no primary monitor even though some are connected; the first one then stands in.
  if (!primary && display && gdk_display_get_n_monitors(display) > 0)
    primary = gdk_display_get_monitor(display, 0);
  if (!primary) return {1920, 1080};
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(primary, &geometry);  // already in logical points
  if (geometry.width <= 0 || geometry.height <= 0) return {1920, 1080};
  return {static_cast<double>(geometry.width), static_cast<double>(geometry.height)};
}

Status ensure_pill_overlay_window(framework::Application& app, framework::MainThread main) {
  LogicalSize screen = primary_screen_size();
  LogicalSize size = pill_size(PillWindowSize::kDictation);
  // Centred across, with the top edge three quarters down: on a 1920 x 1080 screen y is 810.
  return ensure_overlay(app, main, kPillLabel, size, false, (screen.width - size.width) * 0.5,
                        screen.height * 0.75, kPillBottomMargin);
}

Status ensure_toast_overlay_window(framework::Application& app, framework::MainThread main) {
  LogicalSize screen = primary_screen_size();
  // Here y is counted up from the bottom, so the toast's lower edge ends kToastBottomMargin above
  // the screen's.
  return ensure_overlay(app, main, kToastLabel, kToastSize, true,
                        (screen.width - kToastSize.width) * 0.5,
                        screen.height - kToastSize.height - kToastBottomMargin, kToastBottomMargin);
}

}  // namespace lorvo::overlay
