// The floors the application is held against: one GTK window with one web
// view showing a static page, or a small transparent window whose page
// redraws a row of level bars at the recorder's level rate, as the pill
// does while recording, or the bare page with two small transparent
// windows beside it. A bench runs itself with --bare-page (--bare-levels NAME,
// one of the ways of drawing the bars in level_pages.h;
// --bare-windows) in a child process to measure it the way it measures the
// application. All paint the way the application's web processes do.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "app/web_painting.h"
#include "domain/level_bars.h"
#include "level_pages.h"
#include "platform/linux/level_bars_on_window.h"
#include "platform/linux/level_bars_painting.h"

namespace lorvo::bench {

inline constexpr const char* kBarePage =
    "<!doctype html><html><head><title>bare</title></head><body><p>A bare page.</p></body></html>";

inline constexpr const char* kBareCard =
    "<!doctype "
    "html><html><head><title>card</title><style>html,body{margin:0;background:transparent}"
    "div{margin:8px;padding:12px;border-radius:12px;background:rgba(0,0,0,.9);color:#fff}</style>"
    "</head><body><div>A bare card.</div></body></html>";

// A shown window of `width` x `height` with one web view loading `html`;
// a transparent one is undecorated with a transparent page background, as
// the overlays are. With `related` the view shares its web process; without
// `accelerated` it paints without accelerated compositing.
inline GtkWidget* page_window(int width, int height, bool transparent, const char* html,
                              WebKitWebView* related = nullptr, WebKitWebView** view_out = nullptr,
                              bool accelerated = true) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  GtkWidget* view =
      related ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, nullptr))
              : webkit_web_view_new();
  if (transparent) {
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
      gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  }
  if (!accelerated)
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), view);
  if (view_out) *view_out = WEBKIT_WEB_VIEW(view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html, "about:blank");
  gtk_widget_show_all(window);
  return window;
}

// Prints "bare page loaded" once `view` has loaded.
inline void announce_load(WebKitWebView* view) {
  auto loaded = +[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    std::printf("bare page loaded\n");
    std::fflush(stdout);
  };
  g_signal_connect(view, "load-changed", G_CALLBACK(loaded), nullptr);
}

// Shows the bare page until the process is ended; with `announce` it
// prints "bare page loaded" once the page has loaded.
inline int run_bare_page(bool announce) {
  app::web_painting::choose();
  gtk_init(nullptr, nullptr);
  WebKitWebView* view = nullptr;
  page_window(800, 600, false, kBarePage, nullptr, &view);
  if (announce) announce_load(view);
  gtk_main();
  return 0;
}

// The bare page's window and, beside it, two small transparent windows of
// the overlays' sizes in the same web process, each showing a card; 3 s
// after start they are hidden, as the application's overlays are at idle.
// Prints "bare page loaded" once the main page has loaded.
inline int run_bare_windows() {
  app::web_painting::choose();
  gtk_init(nullptr, nullptr);
  WebKitWebView* view = nullptr;
  page_window(800, 600, false, kBarePage, nullptr, &view);
  announce_load(view);
  static GtkWidget* overlays[2];
  overlays[0] = page_window(256, 96, true, kBareCard, view);
  overlays[1] = page_window(380, 164, true, kBareCard, view);
  g_timeout_add_seconds(
      3,
      +[](gpointer) -> gboolean {
        for (GtkWidget* overlay : overlays) gtk_widget_hide(overlay);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_main();
  return 0;
}

// Shows the level bars drawn as `page` draws them in a 256 x 96 transparent
// window until the process is ended.
inline int run_bare_levels(const LevelPage& page) {
  app::web_painting::choose();
  gtk_init(nullptr, nullptr);
  WebKitWebView* view = nullptr;
  GtkWidget* window =
      page_window(256, 96, true, level_page_html(page).c_str(), nullptr, &view, page.accelerated);
  if (page.native) {
    // The same levels as the pages' feed, painted after the view's own
    // drawing; each step put on the window as the pill's window puts it,
    // or the whole view queued for it.
    struct Native {
      std::vector<double> history = std::vector<double>(24, 0.0);
      double phase = 0;
      overlay::LevelBarsPicture picture;
      platform::linux::LevelBarsOnWindow on_window;
      GtkWidget* window = nullptr;
      bool redraw = false;
    };
    static Native native;
    native.window = window;
    native.redraw = page.redraw;
    native.picture.x = 68;
    native.picture.y = 32;
    native.picture.clip = {68, 32, 120, 32, 16};
    native.picture.color = {0xff, 0x3b, 0x30};
    // A drawing of the view by GTK follows a new frame of the page (or an
    // expose): the page's pixels are read again at the next step.
    auto paint = +[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
      if (native.on_window.reading_page()) return FALSE;
      native.on_window.forget_page();
      platform::linux::paint_level_bars(cr, native.picture);
      return FALSE;
    };
    g_signal_connect_after(view, "draw", G_CALLBACK(paint), nullptr);
    auto step = +[](gpointer data) -> gboolean {
      native.phase += 0.7;
      native.history.erase(native.history.begin());
      native.history.push_back(0.5 + 0.45 * std::sin(native.phase) * std::sin(native.phase / 3.1));
      const overlay::LevelBarsPicture shown = native.picture;
      native.picture.bars =
          overlay::bar_shapes(overlay::bar_scales(native.history, 32), 120, 32, 1);
      auto* view = GTK_WIDGET(data);
      if (native.redraw || !gtk_widget_get_mapped(native.window) ||
          !native.on_window.put_step(native.window, view, shown, native.picture))
        gtk_widget_queue_draw(view);
      return G_SOURCE_CONTINUE;
    };
    g_timeout_add(static_cast<guint>(page.step_ms), step, view);
  }
  gtk_main();
  return 0;
}

}  // namespace lorvo::bench
