/*
 * Walks another process's accessibility tree. wait_for_file_chooser finds the chooser and hands
 * its caller a reference; type_file_name and press then take that node as the root under which
 * find looks for the entry or the button. References picked up on the way are dropped again, so
 * only the chooser's stays with the caller.
 */
#include "support/save_dialog_driver.h"

#include <glib-object.h>

#include <thread>

namespace lorvo::testing::save_dialog {
namespace {

using Clock = std::chrono::steady_clock;

// Takes over `owned` and frees it; null becomes an empty string.
std::string text_of(gchar* owned) {
  std::string out = owned ? owned : "";
  g_free(owned);
  return out;
}

bool showing(AtspiAccessible* node) {
  AtspiStateSet* states = atspi_accessible_get_state_set(node);
  bool shown = atspi_state_set_contains(states, ATSPI_STATE_SHOWING) &&
               atspi_state_set_contains(states, ATSPI_STATE_VISIBLE);
  g_object_unref(states);
  return shown;
}

// The first showing descendant `match` accepts (a new reference), or null.
// File lists are not entered: they hold a node per row and cell.
template <class Match>
AtspiAccessible* find(AtspiAccessible* node, Match&& match, int depth = 0) {
  // Bounds the recursion, since the tree belongs to another process and may change while it is
  // walked.
  if (depth > 40) return nullptr;
  gint count = atspi_accessible_get_child_count(node, nullptr);
  for (gint i = 0; i < count; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
    if (!child) continue;
    AtspiRole role = atspi_accessible_get_role(child, nullptr);
    // A node is tested before its descendants, and the match leaves with the reference taken
    // above. One that is not showing is still searched below.
    if (showing(child) && match(child, role)) return child;
    AtspiAccessible* found = nullptr;
    if (role != ATSPI_ROLE_TABLE && role != ATSPI_ROLE_TREE_TABLE && role != ATSPI_ROLE_TREE)
      found = find(child, match, depth + 1);
    // `found` carries its own reference, so its parent can go before it is returned.
    g_object_unref(child);
    if (found) return found;
  }
  return nullptr;
}

}  // namespace

AtspiAccessible* wait_for_file_chooser(pid_t pid, std::chrono::seconds limit) {
  auto deadline = Clock::now() + limit;
  // Each round starts again from the desktop, so an application that registers late is still
  // found. A limit of zero returns null without a search.
  while (Clock::now() < deadline) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    gint count = atspi_accessible_get_child_count(desktop, nullptr);
    AtspiAccessible* dialog = nullptr;
    for (gint i = 0; i < count && !dialog; ++i) {
      AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
      if (!app) continue;
      if (static_cast<pid_t>(atspi_accessible_get_process_id(app, nullptr)) == pid)
        // The GTK chooser, not the page's own dialog (also a "dialog").
        dialog = find(
            app, [](AtspiAccessible*, AtspiRole role) { return role == ATSPI_ROLE_FILE_CHOOSER; });
      g_object_unref(app);
    }
    g_object_unref(desktop);
    if (dialog) return dialog;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return nullptr;
}

// Presses the push button whose name, without mnemonic marks, is `label`.
bool press(AtspiAccessible* dialog, const std::string& label) {
  AtspiAccessible* button = find(dialog, [&](AtspiAccessible* node, AtspiRole role) {
    if (role != ATSPI_ROLE_PUSH_BUTTON) return false;
    std::string name = text_of(atspi_accessible_get_name(node, nullptr));
    // A button named "_Save" is thus found as "Save".
    std::erase(name, '_');
    return name == label;
  });
  if (!button) return false;
  AtspiAction* action = atspi_accessible_get_action_iface(button);
  bool done = action && atspi_action_do_action(action, 0, nullptr);
  if (action) g_object_unref(action);
  g_object_unref(button);
  return done;
}

bool type_file_name(AtspiAccessible* dialog, const std::string& name) {
  // The editable state tells the name field from text that is only displayed.
  AtspiAccessible* entry = find(dialog, [](AtspiAccessible* node, AtspiRole role) {
    if (role != ATSPI_ROLE_TEXT) return false;
    AtspiStateSet* states = atspi_accessible_get_state_set(node);
    bool editable = atspi_state_set_contains(states, ATSPI_STATE_EDITABLE);
    g_object_unref(states);
    return editable;
  });
  if (!entry) return false;
  AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(entry);
  bool typed = editable && atspi_editable_text_set_text_contents(editable, name.c_str(), nullptr);
  if (editable) g_object_unref(editable);
  g_object_unref(entry);
  return typed;
}

}  // namespace lorvo::testing::save_dialog
