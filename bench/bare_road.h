// The floor of a dictation's road through the same kinds of process as the
// application's: the hotkey's release heard from the X server (XInput2 raw
// events), handed to a web page in a hidden window, whose message back has
// this process insert the text into the target's entry through AT-SPI. No
// recording, service or history sits on it, so what it takes after a long
// hold against a short one is what the machine adds to a road of its kind.
// The dictation bench runs itself with --bare-road PID TEXT in a child
// process: it prints "ready" once the page has loaded and the entry of the
// target application PID is found, then inserts TEXT at the start of that
// entry at each release of the left Control key, until its standard input
// ends.
#pragma once

// Every X header any of the others below reads comes before Status, a
// macro of Xlib, is taken back for the application's own.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status
#include <atspi/atspi.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/web_painting.h"
#include "text_arrival_floors.h"

namespace lorvo::bench {

inline constexpr const char* kBareRoadPage =
    "<!doctype html><html><head><title>road</title><script>"
    "function released() { window.webkit.messageHandlers.road.postMessage('released'); }"
    "</script></head><body><p>A bare road.</p></body></html>";

struct BareRoad {
  Display* display = nullptr;
  int xi_opcode = 0;
  KeyCode control = 0;
  WebKitWebView* view = nullptr;
  AtspiEditableText* entry = nullptr;
  std::string text;
};

inline gboolean bare_road_x_events(gint, GIOCondition, gpointer data) {
  auto* road = static_cast<BareRoad*>(data);
  while (XPending(road->display)) {
    XEvent event;
    XNextEvent(road->display, &event);
    XGenericEventCookie* cookie = &event.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != road->xi_opcode ||
        !XGetEventData(road->display, cookie))
      continue;
    bool release = cookie->evtype == XI_RawKeyRelease &&
                   static_cast<XIRawEvent*>(cookie->data)->detail == road->control;
    XFreeEventData(road->display, cookie);
    if (release)
      webkit_web_view_evaluate_javascript(road->view, "released()", -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
  }
  return G_SOURCE_CONTINUE;
}

inline void bare_road_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  auto* road = static_cast<BareRoad*>(data);
  atspi_editable_text_insert_text(road->entry, 0, road->text.c_str(),
                                  static_cast<gint>(road->text.size()), nullptr);
}

inline int run_bare_road(pid_t target_pid, const std::string& text) {
  app::web_painting::choose();
  gtk_init(nullptr, nullptr);
  static BareRoad road;
  road.text = text;
  AtspiAccessible* entry = target_entry(target_pid);
  road.entry = entry ? atspi_accessible_get_editable_text_iface(entry) : nullptr;
  if (!road.entry) {
    std::fprintf(stderr, "bare road: the target's entry is not on the accessibility bus\n");
    return 1;
  }
  road.display = XOpenDisplay(nullptr);
  int event = 0, error = 0, major = 2, minor = 2;
  if (!road.display || !XQueryExtension(road.display, "XInputExtension", &road.xi_opcode, &event,
                                        &error) ||
      XIQueryVersion(road.display, &major, &minor) != Success) {
    std::fprintf(stderr, "bare road: no XInput 2 on the display\n");
    return 1;
  }
  road.control = XKeysymToKeycode(road.display, XK_Control_L);
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyRelease);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  XISelectEvents(road.display, DefaultRootWindow(road.display), &mask, 1);
  XFlush(road.display);
  g_unix_fd_add(ConnectionNumber(road.display), G_IO_IN, bare_road_x_events, &road);
  g_unix_fd_add(
      0, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      +[](gint, GIOCondition, gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "road");
  g_signal_connect(content, "script-message-received::road", G_CALLBACK(bare_road_message), &road);
  road.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  // A window of its own that is never shown, as the application's main
  // window is while it dictates.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(road.view));
  auto loaded = +[](WebKitWebView*, WebKitLoadEvent load, gpointer) {
    if (load != WEBKIT_LOAD_FINISHED) return;
    std::printf("ready\n");
    std::fflush(stdout);
  };
  g_signal_connect(road.view, "load-changed", G_CALLBACK(loaded), nullptr);
  webkit_web_view_load_html(road.view, kBareRoadPage, "about:blank");
  gtk_main();
  return 0;
}

// From this process: the bare road in a child (`self` run with --bare-road,
// started and ended as the target application is), `count` releases after
// each hold of `holds`, each timed from the release to the entry's note of
// the text's arrival. Empty when the child never became ready.
inline std::map<int, std::vector<double>> measure_bare_road(const std::string& self,
                                                            testing::TargetApp& target,
                                                            testing::keyboard::Typist& typist,
                                                            const std::vector<int>& holds,
                                                            int count, const std::string& text) {
  std::map<int, std::vector<double>> arrivals;
  testing::TargetApp road({self}, {"--bare-road", std::to_string(target.pid()), text});
  if (!road.wait_ready()) return arrivals;
  target.focus("entry");
  for (int hold_ms : holds) {
    for (int i = 0; i < count; ++i) {
      target.command("set entry ");
      typist.type("+ControlLeft");
      std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
      double released = wall_now_ms();
      typist.type("-ControlLeft");
      if (auto at = arrival_of(target, text, std::chrono::seconds(5)))
        arrivals[hold_ms].push_back(*at - released);
    }
  }
  return arrivals;
}

}  // namespace lorvo::bench
