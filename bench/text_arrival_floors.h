// The floors of a text's arrival in the target application, measured in the
// same run as the application's own figures: an AT-SPI insert_text straight
// into the entry from this process, and an XTest Ctrl+V of this process's
// own clipboard. Each is timed from the call to the entry's own note of its
// last change (the target application's "changed-at"), as the dictation is.
#pragma once

#include <atspi/atspi.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/insertion/support/gtk_thread.h"
#include "platform/linux/insertion/support/target_app.h"
#include "platform/linux/keyboard/x_desk.h"

namespace lorvo::bench {

inline double wall_now_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// When the entry's text last changed, as the target application noted it.
inline std::optional<double> changed_at(testing::TargetApp& target, const std::string& widget) {
  std::string reply = target.command("changed-at " + widget);
  if (reply.rfind("at ", 0) != 0) return std::nullopt;
  double at = std::atof(reply.c_str() + 3);
  return at > 0 ? std::optional<double>(at) : std::nullopt;
}

// Polls until the entry holds `expected`; then the arrival as the entry
// noted it, in wall milliseconds.
inline std::optional<double> arrival_of(testing::TargetApp& target, const std::string& expected,
                                        std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (target.text_of("entry") != expected) {
    if (std::chrono::steady_clock::now() > until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return changed_at(target, "entry");
}

// The target's entry on the accessibility bus, found by its process and name.
inline AtspiAccessible* find_named(AtspiAccessible* node, const char* name, int depth = 0) {
  if (!node || depth > 12) return nullptr;
  gchar* own = atspi_accessible_get_name(node, nullptr);
  bool match = own && std::string(own) == name;
  g_free(own);
  if (match) return g_object_ref(node);
  gint count = atspi_accessible_get_child_count(node, nullptr);
  for (gint i = 0; i < count; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
    AtspiAccessible* found = find_named(child, name, depth + 1);
    if (child) g_object_unref(child);
    if (found) return found;
  }
  return nullptr;
}

inline AtspiAccessible* target_entry(pid_t pid) {
  atspi_init();
  AtspiAccessible* desktop = atspi_get_desktop(0);
  AtspiAccessible* found = nullptr;
  gint apps = atspi_accessible_get_child_count(desktop, nullptr);
  for (gint i = 0; i < apps && !found; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (app && static_cast<pid_t>(atspi_accessible_get_process_id(app, nullptr)) == pid)
      found = find_named(app, "Note field");
    if (app) g_object_unref(app);
  }
  g_object_unref(desktop);
  return found;
}

struct Floors {
  std::vector<double> atspi_insert;
  std::vector<double> xtest_paste;
};

// `count` insertions of `text` each way into the emptied entry.
inline Floors measure_floors(testing::TargetApp& target, testing::keyboard::Typist& typist,
                             const std::string& text, int count) {
  Floors floors;
  target.focus("entry");
  AtspiAccessible* entry = target_entry(target.pid());
  AtspiEditableText* editable = entry ? atspi_accessible_get_editable_text_iface(entry) : nullptr;
  auto gtk = testing::GtkThread::shared();
  gtk->run<bool>([&] {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), -1);
    return true;
  });
  for (int i = 0; i < count; ++i) {
    if (editable) {
      target.command("set entry ");
      double start = wall_now_ms();
      atspi_editable_text_insert_text(editable, 0, text.c_str(), static_cast<gint>(text.size()),
                                      nullptr);
      if (auto at = arrival_of(target, text, std::chrono::seconds(5)))
        floors.atspi_insert.push_back(*at - start);
    }
    target.command("set entry ");
    double start = wall_now_ms();
    typist.type("+ControlLeft +KeyV -KeyV -ControlLeft");
    if (auto at = arrival_of(target, text, std::chrono::seconds(5)))
      floors.xtest_paste.push_back(*at - start);
  }
  if (editable) g_object_unref(editable);
  if (entry) g_object_unref(entry);
  return floors;
}

}  // namespace lorvo::bench
