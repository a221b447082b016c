#include "framework/hotkey_action_export.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "domain/hotkey_action.h"
#include "framework/app_handle.h"
#include "utils/logging.h"

namespace lorvo::framework {
namespace {

constexpr const char* kTarget = "desktop_lib::framework::hotkey_action";

void on_hotkey_action(GSimpleAction*, GVariant* parameter, gpointer data) {
  const char* action = nullptr;
  const char* edge = nullptr;
  g_variant_get(parameter, "(&s&s)", &action, &edge);
  auto parsed = domain::keyboard::parse_hotkey_action_edge(action, edge);
  if (!parsed) {
    logging::warn(kTarget, "Ignored a hotkey action from the bus: {}", parsed.error());
    return;
  }
  static_cast<AppHandle*>(data)->emit(domain::keyboard::kHotkeyActionEvent, parsed->to_json());
}

}  // namespace

void export_hotkey_action(GtkApplication* gtk_app, AppHandle& app) {
  GSimpleAction* action = g_simple_action_new(kHotkeyActionName, G_VARIANT_TYPE(kHotkeyActionType));
  g_signal_connect(action, "activate", G_CALLBACK(on_hotkey_action), &app);
  g_action_map_add_action(G_ACTION_MAP(gtk_app), G_ACTION(action));
  g_object_unref(action);
}

}  // namespace lorvo::framework
