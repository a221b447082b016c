#include "platform/linux/wayland_layer_shell.h"

#include <gdk/gdkwayland.h>
#include <gtk-layer-shell/gtk-layer-shell.h>
#include <gtk/gtk.h>

#include <optional>

#include "platform/linux/wayland_pointer_output.h"
#include "utils/logging.h"

namespace lorvo::platform::linux {
namespace {

constexpr const char* kNamespace = "lorvo-overlay";
constexpr const char* kLog = "desktop_lib::platform::wayland";

}  // namespace

bool place_overlay_on_layer_shell(GtkWindow* window, int bottom_margin) {
  if (!GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)))) return false;
  if (!gtk_layer_is_supported()) return false;
  if (gtk_widget_get_realized(GTK_WIDGET(window))) return false;
  gtk_layer_init_for_window(window);
  gtk_layer_set_namespace(window, kNamespace);
  gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
  // Anchored to the bottom edge alone, the surface is centred along it.
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_BOTTOM, TRUE);
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_BOTTOM, bottom_margin);
  gtk_layer_set_exclusive_zone(window, 0);
  gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
  return true;
}

bool is_layer_surface(GtkWindow* window) {
  return gtk_layer_is_layer_window(window);
}

namespace {

// Moving a mapped layer surface remaps it, so it is moved only when it is
// on another monitor.
void put_on(GtkWindow* window, GdkMonitor* monitor) {
  if (!monitor || !gtk_layer_is_layer_window(window)) return;
  if (gtk_layer_get_monitor(window) == monitor) return;
  gtk_layer_set_monitor(window, monitor);
  GdkRectangle frame{};
  gdk_monitor_get_geometry(monitor, &frame);
  const char* title = gtk_window_get_title(window);
  logging::info(kLog, "Moved {} to the {}x{} output", title ? title : "an overlay", frame.width,
                frame.height);
}

GdkMonitor* monitor_at(GtkWindow* window, int x, int y) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle frame{};
    gdk_monitor_get_geometry(monitor, &frame);
    if (x >= frame.x && y >= frame.y && x < frame.x + frame.width && y < frame.y + frame.height)
      return monitor;
  }
  return nullptr;
}

void find_pointer_output(GTask* task, gpointer, gpointer, GCancellable*) {
  auto output = wayland::pointer_output();
  if (!output) return g_task_return_pointer(task, nullptr, nullptr);
  g_task_return_pointer(task, new wayland::OutputRect(*output),
                        [](gpointer rect) { delete static_cast<wayland::OutputRect*>(rect); });
}

// The monitor of an output the compositor named by its layout rectangle.
// GTK 3 may not know where its monitors are in the layout (without
// xdg-output every one of them sits at 0,0), so a monitor of the same size
// is taken when only one has it.
GdkMonitor* monitor_of(GtkWindow* window, const wayland::OutputRect& rect) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* same_size = nullptr;
  int same_size_count = 0;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle frame{};
    gdk_monitor_get_geometry(monitor, &frame);
    if (frame.width != rect.width || frame.height != rect.height) continue;
    if (frame.x == rect.x && frame.y == rect.y) return monitor;
    same_size = monitor;
    ++same_size_count;
  }
  if (same_size_count == 1) return same_size;
  return monitor_at(window, rect.x + rect.width / 2, rect.y + rect.height / 2);
}

void on_pointer_output(GObject* source, GAsyncResult* result, gpointer) {
  auto* rect = static_cast<wayland::OutputRect*>(g_task_propagate_pointer(G_TASK(result), nullptr));
  if (!rect) return;
  GtkWindow* window = GTK_WINDOW(source);
  put_on(window, monitor_of(window, *rect));
  delete rect;
}

}  // namespace

void move_layer_surface_to_output_at(GtkWindow* window, double x, double y) {
  put_on(window, monitor_at(window, static_cast<int>(x), static_cast<int>(y)));
}

void move_layer_surface_to_pointer_output(GtkWindow* window) {
  if (!gtk_layer_is_layer_window(window)) return;
  GTask* task = g_task_new(window, nullptr, on_pointer_output, nullptr);
  g_task_run_in_thread(task, find_pointer_output);
  g_object_unref(task);
}

}  // namespace lorvo::platform::linux
