#include "platform/linux/gtk_window.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
// Xlib names its status type with a macro.
#undef Status

#include <cmath>
#include <vector>

#include "platform/linux/level_bars_painting.h"
#include "platform/linux/overlay_shape.h"
#include "platform/linux/wayland_layer_shell.h"
#include "utils/logging.h"

namespace lorvo::platform::linux {
namespace {

constexpr const char* kTarget = "desktop_lib::platform::linux::window";
// The GdkWindow of an overlay's view names its control under this key.
constexpr const char* kControlKey = "lorvo-window-control";

// An X server timestamp of "now", so the window manager's focus-stealing
// prevention treats the request as user-initiated (a second launch or a tray
// click is one).
guint32 current_server_time(GtkWidget* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) return gdk_x11_get_server_time(gdk_window);
  return GDK_CURRENT_TIME;
}

}  // namespace

// An area of a revealed card that the X server shows anew (the window
// manager's frame followed a grown shape, or a window above went away) is
// painted here from the view's frame and kept from GTK: GTK would paint it
// only at the view's next frame, which a card that does not move never has,
// and was seen under load to paint it empty.
struct OverlayExposeFilter {
  static GdkFilterReturn run(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkWindowControl*>(data);
    const auto* event = static_cast<const XEvent*>(xevent);
    if (event->type != Expose || !self->revealed_) return GDK_FILTER_CONTINUE;
    GdkWindow* gdk_window = gtk_widget_get_window(self->window_);
    if (gdk_window && event->xexpose.count == 0) {
      paint_frame(gdk_window, painted_frame(self->web_view_));
      self->queue_level_bars_draw();
    }
    return GDK_FILTER_REMOVE;
  }
};

GtkWindowControl::GtkWindowControl(std::string label, GtkWidget* window, GtkWidget* web_view,
                                   MainThreadRunner run_on_main)
    : label_(std::move(label)),
      window_(window),
      web_view_(web_view),
      run_on_main_(std::move(run_on_main)) {
  g_object_ref(window_);
  g_object_ref(web_view_);
  g_signal_connect(window_, "map", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<GtkWindowControl*>(self)->tell_shown(true);
                   }),
                   this);
  g_signal_connect(window_, "unmap", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<GtkWindowControl*>(self)->tell_shown(false);
                   }),
                   this);
}

GtkWindowControl::~GtkWindowControl() {
  // The last reference may drop on any thread; GTK objects go on the main
  // one, and so does cutting the signals that point at this object.
  struct Handlers {
    GtkWidget* window;
    GtkWidget* web_view;
    GtkWindowControl* self;
    unsigned long composited;
  };
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* h = static_cast<Handlers*>(data);
        g_signal_handlers_disconnect_by_data(h->window, h->self);
        g_signal_handlers_disconnect_by_data(h->web_view, h->self);
        if (GdkWindow* view_window = gtk_widget_get_window(h->web_view)) {
          if (g_object_get_data(G_OBJECT(view_window), kControlKey) == h->self) {
            gdk_window_set_invalidate_handler(view_window, nullptr);
            g_object_set_data(G_OBJECT(view_window), kControlKey, nullptr);
          }
        }
        if (GdkWindow* gdk_window = gtk_widget_get_window(h->window))
          gdk_window_remove_filter(gdk_window, &OverlayExposeFilter::run, h->self);
        if (h->composited)
          g_signal_handler_disconnect(gtk_widget_get_screen(h->window), h->composited);
        delete h;
        return G_SOURCE_REMOVE;
      },
      new Handlers{window_, web_view_, this, composited_handler_});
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
    // Shown again, the page places the bars anew.
    level_bars_.reset();
    level_bars_on_window_.forget_page();
    if (overlay_) {
      // Shown again, it waits for its page before anything of it shows.
      revealed_ = false;
      apply_overlay_shape();
    }
    return {};
  });
}

void GtkWindowControl::tell_shown(bool shown) {
  // A watcher may unwatch itself while told.
  auto watchers = shown_watchers_;
  for (const auto& [id, on_change] : watchers) on_change(shown);
}

uint64_t GtkWindowControl::watch_shown(std::function<void(bool shown)> on_change) {
  uint64_t id = next_watch_++;
  shown_watchers_.emplace(id, std::move(on_change));
  return id;
}

void GtkWindowControl::unwatch_shown(uint64_t id) {
  shown_watchers_.erase(id);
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
    developer_tools_opened_ = true;
    return {};
  });
}

}  // namespace lorvo::platform::linux

// Overlays on X11 with an EWMH window manager: the type hint keeps them out
// of the window manager's focus and placement logic, keep-above and sticky
// float them over every workspace, the skip hints keep them out of taskbars,
// and accept-focus / focus-on-map off keep the user's application focused.
//
// An overlay's X window carries an empty bounding shape whenever its card is
// not revealed: mapped like that it shows nothing and takes no pointer, yet
// its page keeps painting. GTK keeps the web view's last frame while the
// window is unmapped and draws it at the next map, and the page's next frame
// can take a while (over a second for the first card of a page on a loaded
// machine), so a window simply mapped would flash the card it showed before.
// A reveal therefore reads the frame the view holds and shows it only when
// the page marked it with the current card. Revealed, the shape is the whole
// window under a compositing manager and the painted pixels without one.
//
// All of this reads the frame the view holds, so an overlay's view keeps
// WebKit's accelerated compositing, which hands over whole frames. Painted
// without it (WebKitGTK 2.50), the view keeps one image that each update is
// laid over, transparent pixels included, instead of written into: where a
// transparent page clears a pixel the pixel keeps what it showed, so a card
// that shrinks, moves or gives way to another stays in the frame, in the
// window's shape and on the screen.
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

// The page paints its card number into a corner of every frame; only the X11
// shape cuts that corner away (and only there is the number read). Elsewhere
// the compositor shows the whole window, so the marker is not drawn at all.
void hide_card_marker(GtkWidget* web_view) {
  WebKitUserContentManager* content =
      webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(web_view));
  WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
      "[data-overlay-card] { display: none !important; }", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(content, sheet);
  webkit_user_style_sheet_unref(sheet);
}

}  // namespace

Status GtkWindowControl::configure_overlay_non_activating(double bottom_margin) {
  return on_main("configure overlay", [this, bottom_margin]() -> Status {
    GtkWindow* window = GTK_WINDOW(window_);
    place_overlay_on_layer_shell(window, static_cast<int>(std::lround(bottom_margin)));
    if (!GDK_IS_X11_DISPLAY(gtk_widget_get_display(window_))) hide_card_marker(web_view_);
    if (!gtk_widget_get_realized(window_))
      gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_stick(window);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
    gtk_window_set_accept_focus(window, FALSE);
    gtk_window_set_focus_on_map(window, FALSE);
    if (overlay_) return {};
    overlay_ = true;
    // Keep the click-through state and the concealment across unmap and map.
    g_signal_connect(window_, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                       auto* self = static_cast<GtkWindowControl*>(data);
                       apply_input_shape(widget, self->click_through_);
                       self->apply_overlay_shape();
                       if (!GDK_IS_X11_DISPLAY(gtk_widget_get_display(widget))) return;
                       gdk_window_add_filter(gtk_widget_get_window(widget),
                                             &OverlayExposeFilter::run, self);
                     }),
                     this);
    // Each frame the window paints: a revealed card without a compositing
    // manager takes that frame's outline first.
    g_signal_connect(window_, "draw",
                     G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
                       static_cast<GtkWindowControl*>(data)->follow_painted_frame();
                       return FALSE;
                     }),
                     this);
    g_signal_connect(web_view_, "realize", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       static_cast<GtkWindowControl*>(data)->watch_view_invalidations();
                     }),
                     this);
    watch_view_invalidations();
    // A compositing manager that starts or stops changes how a revealed card
    // must be cut.
    composited_handler_ =
        g_signal_connect(gtk_widget_get_screen(window_), "composited-changed",
                         G_CALLBACK(+[](GdkScreen*, gpointer data) {
                           static_cast<GtkWindowControl*>(data)->apply_overlay_shape();
                         }),
                         this);
    apply_overlay_shape();
    return {};
  });
}

void GtkWindowControl::apply_overlay_shape(const PaintedFrame* frame) {
  if (!overlay_ || !GDK_IS_X11_DISPLAY(gtk_widget_get_display(window_))) return;
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (!gdk_window) return;  // applied once realized
  if (!revealed_) {
    const std::vector<ShapeRect> nothing;
    set_bounding_shape(gdk_window, &nothing);
    set_background_frame(gdk_window, nullptr);
    shown_shape_.clear();
    return;
  }
  const PaintedFrame read = frame ? PaintedFrame{} : painted_frame(web_view_);
  const PaintedFrame& shown = frame ? *frame : read;
  set_background_frame(gdk_window, &shown);
  if (gdk_screen_is_composited(gtk_widget_get_screen(window_))) {
    // The compositor blends the transparent rest away; only the card
    // marker's corner stays off.
    const int scale = gdk_window_get_scale_factor(gdk_window);
    const auto shape = all_but_marker(gdk_window_get_width(gdk_window) * scale,
                                      gdk_window_get_height(gdk_window) * scale, scale);
    set_bounding_shape(gdk_window, &shape);
  } else {
    set_bounding_shape(gdk_window, &shown.shape);
    shown_shape_ = shown.shape;
  }
  paint_frame(gdk_window, shown);
  queue_level_bars_draw();
}

// Runs as GTK is about to put the view's newest frame on the window: with the
// frame's shape and background set first, the X server never shows a pixel
// of it outside its card (the transparent rest would stand black) nor a grown
// area empty. Frames drawn for an earlier card are left alone; they come only
// before a reveal, and a reveal takes none of them.
void GtkWindowControl::follow_painted_frame() {
  if (!overlay_ || !revealed_ || !GDK_IS_X11_DISPLAY(gtk_widget_get_display(window_))) return;
  if (gdk_screen_is_composited(gtk_widget_get_screen(window_))) return;
  // A repaint for the level bars alone shows the page's frame it showed
  // before, whose outline the window already has (the bars lie inside the
  // pill): reading the frame back and cutting its shape again, many times
  // a second while the bars move, would find the same shape.
  if (!view_invalidated_) return;
  view_invalidated_ = false;
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (!gdk_window) return;
  PaintedFrame frame = painted_frame(web_view_);
  if (!frame.card) return;
  const uint32_t since_card = (*frame.card - card_) % kCardMarkerModulus;
  if (since_card >= kCardMarkerModulus / 2) return;  // drawn before the current card
  if (frame.shape == shown_shape_) return;
  set_background_frame(gdk_window, &frame);
  set_bounding_shape(gdk_window, &frame.shape);
  shown_shape_ = std::move(frame.shape);
}

Status GtkWindowControl::show_overlay_no_focus() {
  return on_main("show overlay", [this]() -> Status {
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

Status GtkWindowControl::conceal_overlay(uint32_t card) {
  return on_main("conceal overlay", [this, card]() -> Status {
    card_ = card;
    if (!revealed_) return {};
    revealed_ = false;
    apply_overlay_shape();
    return {};
  });
}

Result<Window::Reveal> GtkWindowControl::reveal_overlay(uint32_t frame_number) {
  Reveal out = Reveal::kReplaced;
  Status ran = on_main("reveal overlay", [&, frame_number]() -> Status {
    if (!GDK_IS_X11_DISPLAY(gtk_widget_get_display(window_))) {
      out = Reveal::kShown;
      return {};
    }
    // Numbers wrap: one drawn before the current card counts back from it.
    const bool older = static_cast<int32_t>(frame_number - card_) < 0;
    if (!overlay_ || older || !gtk_widget_get_mapped(window_)) return {};
    const PaintedFrame frame = painted_frame(web_view_);
    if (frame.card != frame_number % kCardMarkerModulus) {
      // However late the frame of this card comes (the first card of a page
      // can take seconds on a loaded machine), the window shows nothing of
      // an earlier one meanwhile; a revealed card keeps its last outline.
      out = Reveal::kWaiting;
      return {};
    }
    revealed_ = true;
    apply_overlay_shape(&frame);
    out = Reveal::kShown;
    return {};
  });
  if (!ran) return fail(ran.error());
  return out;
}

// The bars are painted after the web view's own drawing, so over the page's
// latest frame, whichever of the two asked for the repaint. (The view has a
// window of its own, drawn after its parent's: bars painted by the parent
// would lie under it.)
Status GtkWindowControl::show_level_bars(const std::optional<overlay::LevelBarsPicture>& picture) {
  return on_main("paint level bars", [this, &picture]() -> Status {
    if (!level_bars_painter_) {
      level_bars_painter_ = true;
      g_signal_connect_after(web_view_, "draw",
                             G_CALLBACK(&GtkWindowControl::paint_level_bars_over), this);
    }
    if (picture && put_level_bars_step(*picture)) {
      level_bars_ = picture;
      return {};
    }
    // Taken away, the old picture is painted over by the page once more.
    queue_level_bars_draw();
    level_bars_ = picture;
    queue_level_bars_draw();
    return {};
  });
}

int GtkWindowControl::paint_level_bars_over(GtkWidget*, cairo_t* cr, void* data) {
  auto* self = static_cast<GtkWindowControl*>(data);
  if (self->level_bars_on_window_.reading_page()) return FALSE;
  if (self->level_bars_) paint_level_bars(cr, *self->level_bars_);
  return FALSE;
}

// Only over a card on screen: a concealed one shows nothing to step, and its
// reveal draws the window whole.
bool GtkWindowControl::put_level_bars_step(const overlay::LevelBarsPicture& picture) {
  if (!level_bars_ || !overlay_ || !revealed_ || !gtk_widget_get_mapped(window_)) return false;
  if (!GDK_IS_X11_DISPLAY(gtk_widget_get_display(window_))) return false;
  return level_bars_on_window_.put_step(window_, web_view_, *level_bars_, picture);
}

// The whole view, not the bars' area alone: WebKitGTK 2.50 leaves out its
// frame where a repaint covers part of the view only, and the bars would
// stand on a transparent band. The overlay's view is small.
void GtkWindowControl::queue_level_bars_draw() {
  if (!level_bars_) return;
  queuing_level_bars_ = true;
  gtk_widget_queue_draw(web_view_);
  queuing_level_bars_ = false;
}

// Everything that repaints the view invalidates its window first: a new
// frame of the page, a resize, an expose. Only the bars' own repaints are
// told apart, so anything else still has the window follow the frame.
void GtkWindowControl::watch_view_invalidations() {
  view_invalidated_ = true;
  GdkWindow* view_window = gtk_widget_get_window(web_view_);
  if (!view_window) return;  // watched once realized
  g_object_set_data(G_OBJECT(view_window), kControlKey, this);
  gdk_window_set_invalidate_handler(
      view_window, +[](GdkWindow* window, cairo_region_t*) {
        auto* self =
            static_cast<GtkWindowControl*>(g_object_get_data(G_OBJECT(window), kControlKey));
        if (!self || self->queuing_level_bars_) return;
        self->view_invalidated_ = true;
        self->level_bars_on_window_.forget_page();
      });
}

Status GtkWindowControl::set_click_through(bool click_through) {
  return on_main("set click-through", [this, click_through]() -> Status {
    click_through_ = click_through;
    apply_input_shape(window_, click_through);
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
