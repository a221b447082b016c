/*
 * Turns an activation of the exported action into an event for the pages. The two words are
 * parsed, the stamp must pass the order kept for that action, and the result is emitted as JSON; a
 * refusal at either step is logged and goes no further. The handler's state is created with the
 * signal connection and deleted with it.
 */
#include "framework/hotkey_action_export.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "domain/hotkey_action.h"
#include "domain/hotkey_edge_order.h"
#include "framework/app_handle.h"
#include "utils/logging.h"

namespace lorvo::framework {
namespace {

constexpr const char* kTarget = "desktop_lib::framework::hotkey_action";

// Lives as long as the exported action; activations run on the main thread.
struct Export {
  AppHandle* app = nullptr;
  domain::keyboard::HotkeyEdgeOrder order;
};

void on_hotkey_action(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto* exported = static_cast<Export*>(data);
  const char* action = nullptr;
  const char* edge = nullptr;
  guint64 stamp = 0;
  // The "&s" forms borrow the strings from parameter, so nothing is freed here and both pointers
  // are valid only while it lives.
  g_variant_get(parameter, "(&s&st)", &action, &edge, &stamp);
  auto parsed = domain::keyboard::parse_hotkey_action_edge(action, edge);
  if (!parsed) {
    logging::warn(kTarget, "Ignored a hotkey action from the bus: {}", parsed.error());
    return;
  }
  if (!exported->order.admit(parsed->action, stamp)) {
    logging::info(kTarget, "Dropped a stale {} of {}: its command started before the last edge",
                  edge, action);
    return;
  }
  exported->app->emit(domain::keyboard::kHotkeyActionEvent, parsed->to_json());
}

}  // namespace

void export_hotkey_action(GtkApplication* gtk_app, AppHandle& app) {
  GSimpleAction* action = g_simple_action_new(kHotkeyActionName, G_VARIANT_TYPE(kHotkeyActionType));
  g_signal_connect_data(
      action, "activate", G_CALLBACK(on_hotkey_action), new Export{&app, {}},
      [](gpointer data, GClosure*) { delete static_cast<Export*>(data); }, GConnectFlags{});
  g_action_map_add_action(G_ACTION_MAP(gtk_app), G_ACTION(action));
  // The action map holds its own reference, so the one from g_simple_action_new is given back.
  g_object_unref(action);
}

}  // namespace lorvo::framework
