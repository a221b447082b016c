// Who may call what: the plugin grants of the context and the application
// commands allowed per window.
#include <gtest/gtest.h>

#include <set>

#include "framework/app_context.h"
#include "framework/capabilities.h"

namespace lorvo::framework::capabilities {
namespace {

// Checks each label and command pair against the grants in a freshly built context. Being main is
// no superset: plugin:window|set_position is refused there but allowed for pill-overlay. A label
// without grants gets nothing, so settings is refused plugin:log|log although main has it.
TEST(Capabilities, plugin_grants_follow_the_window_labels) {
  auto context = build_app_context();
  struct Case {
    const char* label;
    const char* command;
    bool allowed;
  } cases[] = {
      {"main", "plugin:http|fetch", true},
      {"main", "plugin:process|restart", true},
      {"main", "plugin:autostart|is_enabled", true},
      {"main", "plugin:log|log", true},
      {"main", "plugin:window|set_position", false},
      {"main", "plugin:window|show", false},
      {"main", "plugin:os|platform", false},
      {"main", "plugin:shell|spawn", false},
      {"main", "plugin:sql|execute", false},
      {"pill-overlay", "plugin:window|set_position", true},
      {"pill-overlay", "plugin:window|show", true},
      {"pill-overlay", "plugin:event|emit_to", true},
      {"pill-overlay", "plugin:http|fetch", false},
      {"toast-overlay", "plugin:opener|open_url", false},
      {"toast-overlay", "plugin:updater|check", false},
      {"toast-overlay", "plugin:process|exit", false},
      {"settings", "plugin:log|log", false},
      {"", "plugin:event|emit", false},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports every wrong pair, named by the
  // streamed label and command.
  for (const auto& c : cases)
    EXPECT_EQ(plugin_command_allowed(*context, c.label, c.command), c.allowed)
        << c.label << " " << c.command;
}

TEST(Capabilities, the_grants_name_112_distinct_plugin_commands) {
  // The set collapses a command granted more than once, so giving another window an already
  // granted command leaves the count alone, while a command new to all grants raises it to 113 and
  // fails the test until the number is updated.
  std::set<std::string> distinct;
  for (const auto& grant : default_grants())
    distinct.insert(grant.commands.begin(), grant.commands.end());
  EXPECT_EQ(distinct.size(), 112u);
}

// Application commands are decided from label and command alone, with no context. The two overlays
// differ: surface_main_window is for pill-overlay only, set_toast_overlay_click_through for
// toast-overlay only, and set_overlay_window_visible for both. The unknown label other is refused
// even get_hotkey_strategy, which main may call.
TEST(Capabilities, overlays_reach_only_the_commands_their_pages_use) {
  struct Case {
    const char* label;
    const char* command;
    bool allowed;
  } cases[] = {
      {"main", "run_terminal_command", true},
      {"main", "get_hotkey_strategy", true},
      {"pill-overlay", "set_overlay_window_visible", true},
      {"pill-overlay", "restore_overlay_focus", true},
      {"pill-overlay", "surface_main_window", true},
      {"pill-overlay", "set_toast_overlay_click_through", false},
      {"toast-overlay", "set_toast_overlay_click_through", true},
      {"toast-overlay", "set_overlay_window_visible", true},
      {"toast-overlay", "surface_main_window", false},
      {"pill-overlay", "run_terminal_command", false},
      {"pill-overlay", "api_key_list", false},
      {"toast-overlay", "clear_local_data", false},
      {"toast-overlay", "start_google_sign_in", false},
      {"pill-overlay", "start_enterprise_oidc_sign_in", false},
      {"other", "get_hotkey_strategy", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app_command_allowed(c.label, c.command), c.allowed) << c.label << " " << c.command;
}

}  // namespace
}  // namespace lorvo::framework::capabilities
