#include "platform/linux/gtk_window.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
// Xlib names its status type with a macro.
#undef Status

#include <cmath>

#include "platform/linux/wayland_layer_shell.h"
#include "utils/logging.h"

namespace lorvo::platform::linux {
namespace {

constexpr const char* kTarget = "desktop_lib::platform::linux::window";

// An X server timestamp of "now", so the window manager's focus-stealing
// prevention treats the request as user-initiated (a second launch or a tray
// click is one).
guint32 current_server_time(GtkWidget* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) return gdk_x11_get_server_time(gdk_window);
  return GDK_CURRENT_TIME;
}

}  // namespace

GtkWindowControl::GtkWindowControl(std::string label, GtkWidget* window, GtkWidget* web_view,
                                   MainThreadRunner run_on_main)
    : label_(std::move(label)),
      window_(window),
      web_view_(web_view),
      run_on_main_(std::move(run_on_main)) {
  g_object_ref(window_);
  g_object_ref(web_view_);
}

GtkWindowControl::~GtkWindowControl() {
  // The last reference may drop on any thread; GTK objects go on the main one.
  GtkWidget* window = window_;
  GtkWidget* web_view = web_view_;
  g_idle_add(
      [](gpointer data) -> gboolean {
        g_object_unref(static_cast<GtkWidget*>(data));
        return G_SOURCE_REMOVE;
      },
      web_view);
  g_idle_add(
      [](gpointer data) -> gboolean {
        g_object_unref(static_cast<GtkWidget*>(data));
        return G_SOURCE_REMOVE;
      },
      window);
}

Status GtkWindowControl::on_main(const char* what, const std::function<Status()>& work) const {
  Status result = fail(std::string("failed to ") + what + " on main thread");
  bool ran = run_on_main_([&] { result = work(); });
  if (!ran) return fail(std::string("failed to ") + what + " on main thread");
  return result;
}

Status GtkWindowControl::surface() {
  return on_main("surface window", [this]() -> Status {
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_deiconify(window);
    gtk_widget_show(window_);
    gtk_window_present_with_time(window, current_server_time(window_));
    if (!gtk_widget_get_visible(window_))
      logging::error(kTarget, "Failed to show window: {}", "window stays hidden");
    return {};
  });
}

Status GtkWindowControl::show() {
  return on_main("show window", [this]() -> Status {
    gtk_widget_show(window_);
    return {};
  });
}

Status GtkWindowControl::hide() {
  return on_main("hide window", [this]() -> Status {
    gtk_widget_hide(window_);
    return {};
  });
}

bool GtkWindowControl::is_visible() const {
  bool visible = false;
  run_on_main_([&] { visible = gtk_widget_get_visible(window_); });
  return visible;
}

Status GtkWindowControl::set_icon_png(std::string_view png) {
  return on_main("set window icon", [this, png]() -> Status {
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
    if (!loader) {
      std::string text = error ? error->message : "no PNG loader";
      g_clear_error(&error);
      return fail(text);
    }
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                      png.size(), &error) &&
              gdk_pixbuf_loader_close(loader, &error);
    if (!ok) {
      std::string text = error ? error->message : "invalid PNG";
      g_clear_error(&error);
      g_object_unref(loader);
      return fail(text);
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (!pixbuf) {
      g_object_unref(loader);
      return fail("invalid PNG");
    }
    gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
    g_object_unref(loader);
    return {};
  });
}

Status GtkWindowControl::open_devtools() {
  return on_main("open developer tools", [this]() -> Status {
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(web_view_));
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    webkit_web_inspector_show(webkit_web_view_get_inspector(WEBKIT_WEB_VIEW(web_view_)));
    return {};
  });
}

}  // namespace lorvo::platform::linux

// Overlays on X11 with an EWMH window manager: the type hint keeps them out
// of the window manager's focus and placement logic, keep-above and sticky
// float them over every workspace, the skip hints keep them out of taskbars,
// and accept-focus / focus-on-map off keep the user's application focused.
namespace lorvo::platform::linux {
namespace {

// An empty input shape lets every pointer event through to the window below;
// no shape at all restores normal input. Applied to the realized window, and
// again when it is realized later.
void apply_input_shape(GtkWidget* window, bool click_through) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (!gdk_window) return;
  if (click_through) {
    cairo_region_t* empty = cairo_region_create();
    gdk_window_input_shape_combine_region(gdk_window, empty, 0, 0);
    cairo_region_destroy(empty);
  } else {
    gdk_window_input_shape_combine_region(gdk_window, nullptr, 0, 0);
  }
}

}  // namespace

Status GtkWindowControl::configure_overlay_non_activating() {
  return on_main("configure overlay", [this]() -> Status {
    GtkWindow* window = GTK_WINDOW(window_);
    place_overlay_on_layer_shell(window);
    if (!gtk_widget_get_realized(window_))
      gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_stick(window);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
    gtk_window_set_accept_focus(window, FALSE);
    gtk_window_set_focus_on_map(window, FALSE);
    // Keep the click-through state across unmap and map.
    g_signal_connect(window_, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                       auto* self = static_cast<GtkWindowControl*>(data);
                       apply_input_shape(widget, self->click_through_);
                     }),
                     this);
    return {};
  });
}

bool GtkWindowControl::inert_without_compositor() const {
  return unmap_when_inert_ && click_through_ && !gdk_screen_is_composited(gtk_widget_get_screen(window_));
}

void GtkWindowControl::unmap_while_click_through_without_compositor() { unmap_when_inert_ = true; }

Status GtkWindowControl::show_overlay_no_focus() {
  return on_main("show overlay", [this]() -> Status {
    if (inert_without_compositor()) return {};
    GtkWindow* window = GTK_WINDOW(window_);
    move_layer_surface_to_pointer_output(window);
    gtk_window_set_focus_on_map(window, FALSE);
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_stick(window);
    gtk_widget_show(window_);
    apply_input_shape(window_, click_through_);
    if (GdkWindow* gdk_window = gtk_widget_get_window(window_)) gdk_window_raise(gdk_window);
    return {};
  });
}

Status GtkWindowControl::set_click_through(bool click_through) {
  return on_main("set click-through", [this, click_through]() -> Status {
    click_through_ = click_through;
    apply_input_shape(window_, click_through);
    if (unmap_when_inert_ && !gdk_screen_is_composited(gtk_widget_get_screen(window_))) {
      if (click_through) {
        gtk_widget_hide(window_);
      } else if (!gtk_widget_get_visible(window_)) {
        GtkWindow* window = GTK_WINDOW(window_);
        gtk_window_set_focus_on_map(window, FALSE);
        gtk_window_set_keep_above(window, TRUE);
        gtk_window_stick(window);
        gtk_widget_show(window_);
      }
    }
    return {};
  });
}

Status GtkWindowControl::set_overlay_focusable(bool focusable) {
  return on_main("set overlay focusable", [this, focusable]() -> Status {
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_accept_focus(window, focusable);
    if (focusable && gtk_widget_get_visible(window_)) {
      gtk_window_present_with_time(window, current_server_time(window_));
      if (GdkWindow* gdk_window = gtk_widget_get_window(window_))
        gdk_window_focus(gdk_window, current_server_time(window_));
    }
    return {};
  });
}

Status GtkWindowControl::set_position(double x, double y) {
  return on_main("move window", [this, x, y]() -> Status {
    if (is_layer_surface(GTK_WINDOW(window_))) {
      move_layer_surface_to_output_at(GTK_WINDOW(window_), x, y);
      return {};
    }
    gtk_window_move(GTK_WINDOW(window_), static_cast<int>(std::lround(x)),
                    static_cast<int>(std::lround(y)));
    return {};
  });
}

Status GtkWindowControl::set_inner_size(double width, double height) {
  if (!(width >= 1) || !(height >= 1)) return fail("window size must be at least 1 x 1");
  return on_main("resize window", [this, width, height]() -> Status {
    int w = static_cast<int>(std::lround(width)), h = static_cast<int>(std::lround(height));
    // Not resizable by the user, so the size request is what holds it.
    gtk_widget_set_size_request(window_, w, h);
    gtk_window_resize(GTK_WINDOW(window_), w, h);
    return {};
  });
}

}  // namespace lorvo::platform::linux
