// The floor the application is held against: one GTK window with one web
// view showing a static page. A bench runs itself with --bare-page in a
// child process to measure it the way it measures the application.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace lorvo::bench {

inline constexpr const char* kBarePage =
    "<!doctype html><html><head><title>bare</title></head><body><p>A bare page.</p></body></html>";

// Shows the bare page until the process is ended; with `announce_load` it
// prints "bare page loaded" once the page has loaded.
inline int run_bare_page(bool announce_load) {
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  if (announce_load) {
    auto loaded = +[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
      if (event != WEBKIT_LOAD_FINISHED) return;
      std::printf("bare page loaded\n");
      std::fflush(stdout);
    };
    g_signal_connect(view, "load-changed", G_CALLBACK(loaded), nullptr);
  }
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kBarePage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

}  // namespace lorvo::bench
