#include "framework/capabilities.h"

#include <fmt/format.h>

#include <algorithm>

namespace lorvo::framework::capabilities {
namespace {

struct PluginCommands {
  std::string_view plugin;
  std::vector<std::string_view> commands;
};

std::vector<std::string> expand(const std::vector<PluginCommands>& groups) {
  std::vector<std::string> out;
  for (const auto& group : groups)
    for (auto command : group.commands)
      out.push_back(fmt::format("plugin:{}|{}", group.plugin, command));
  return out;
}

const std::vector<std::string_view> kEventCommands = {"emit", "emit_to", "listen", "unlisten"};

// The application commands an overlay page calls; "main" may call every
// command of the table. Commands not listed here (the terminal, the API keys,
// clearing local data, sign-in and everything else) are therefore "main" only.
struct OverlayCommand {
  std::string_view command;
  bool pill;
  bool toast;
};
constexpr OverlayCommand kOverlayCommands[] = {
    // command                            pill   toast
    {"set_overlay_window_visible", true, true},
    {"restore_overlay_focus", true, false},
    {"surface_main_window", true, false},
    {"set_toast_overlay_click_through", false, true},
    {"set_overlay_focusable", true, false},
    {"set_pill_window_size", true, false},
    {"set_pill_hover_enabled", true, false},
    {"set_pill_visibility", true, false},
};

}  // namespace

std::vector<Grant> default_grants() {
  Grant all_windows{
      "default",
      {"main", "pill-overlay", "toast-overlay"},
      expand({
          {"app",
           {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
            "framework_version", "version"}},
          {"event", kEventCommands},
          {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
          {"log", {"log"}},
          {"menu",
           {"append",
            "create_default",
            "get",
            "insert",
            "is_checked",
            "is_enabled",
            "items",
            "new",
            "popup",
            "prepend",
            "remove",
            "remove_at",
            "set_accelerator",
            "set_as_app_menu",
            "set_as_help_menu_for_nsapp",
            "set_as_window_menu",
            "set_as_windows_menu_for_nsapp",
            "set_checked",
            "set_enabled",
            "set_icon",
            "set_text",
            "text"}},
          {"path",
           {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
            "resolve_directory"}},
          {"resources", {"close"}},
          {"tray",
           {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
            "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
            "set_visible"}},
          {"webview",
           {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
          {"window",
           {"available_monitors",
            "current_monitor",
            "cursor_position",
            "get_all_windows",
            "inner_position",
            "inner_size",
            "internal_toggle_maximize",
            "is_always_on_top",
            "is_closable",
            "is_decorated",
            "is_enabled",
            "is_focused",
            "is_fullscreen",
            "is_maximizable",
            "is_maximized",
            "is_minimizable",
            "is_minimized",
            "is_resizable",
            "is_visible",
            "monitor_from_point",
            "outer_position",
            "outer_size",
            "primary_monitor",
            "scale_factor",
            "theme",
            "title"}},
      })};
  Grant main_only{
      "main",
      {"main"},
      expand({
          {"autostart", {"disable", "enable", "is_enabled"}},
          {"event", kEventCommands},
          {"http", {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"}},
          {"opener", {"open_path", "open_url", "reveal_item_in_dir"}},
          {"process", {"exit", "restart"}},
          {"updater", {"check", "download", "download_and_install", "install"}},
      })};
  Grant overlays{"overlays",
                 {"pill-overlay", "toast-overlay"},
                 expand({
                     {"event", kEventCommands},
                     {"window",
                      {"available_monitors", "current_monitor", "cursor_position", "outer_position",
                       "scale_factor", "hide", "show", "set_always_on_top",
                       "set_ignore_cursor_events", "set_position", "set_size"}},
                 })};
  return {all_windows, main_only, overlays};
}

std::vector<std::string> default_http_scope() {
  return {"http://localhost", "http://localhost/**", "http://localhost:*", "http://localhost:*/**",
          "http://127.0.0.1", "http://127.0.0.1/**", "http://127.0.0.1:*", "http://127.0.0.1:*/**",
          "http://*:*",       "http://*:*/**",       "https://*",          "https://*/**"};
}

bool is_plugin_command(std::string_view name) {
  return name.substr(0, kPluginPrefix.size()) == kPluginPrefix;
}

bool plugin_command_allowed(const AppContext& context, std::string_view label,
                            std::string_view command) {
  for (const auto& grant : context.grants) {
    if (std::find(grant.windows.begin(), grant.windows.end(), label) == grant.windows.end())
      continue;
    if (std::find(grant.commands.begin(), grant.commands.end(), command) != grant.commands.end())
      return true;
  }
  return false;
}

bool app_command_allowed(std::string_view label, std::string_view command) {
  if (label == "main") return true;
  for (const auto& row : kOverlayCommands) {
    if (row.command != command) continue;
    if (label == "pill-overlay") return row.pill;
    if (label == "toast-overlay") return row.toast;
  }
  return false;
}

std::string refusal(std::string_view command, std::string_view label) {
  return fmt::format("Command {} not allowed for window {}", command, label);
}

}  // namespace lorvo::framework::capabilities
