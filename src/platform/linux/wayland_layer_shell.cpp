#include "platform/linux/wayland_layer_shell.h"

#include <gdk/gdkwayland.h>
#include <gtk-layer-shell/gtk-layer-shell.h>
#include <gtk/gtk.h>

namespace lorvo::platform::linux {
namespace {

constexpr const char* kNamespace = "lorvo-overlay";

}  // namespace

bool place_overlay_on_layer_shell(GtkWindow* window) {
  if (!GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)))) return false;
  if (!gtk_layer_is_supported()) return false;
  if (gtk_widget_get_realized(GTK_WIDGET(window))) return false;
  gtk_layer_init_for_window(window);
  gtk_layer_set_namespace(window, kNamespace);
  gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
  // Anchored to the bottom edge alone, the surface is centred along it.
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_BOTTOM, TRUE);
  gtk_layer_set_exclusive_zone(window, 0);
  gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
  return true;
}

bool is_layer_surface(GtkWindow* window) {
  return gtk_layer_is_layer_window(window);
}

}  // namespace lorvo::platform::linux
