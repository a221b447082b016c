// Which window may call what. Plugin commands ("plugin:<plugin>|<command>")
// are checked against the grants of the application context; the
// application's own commands against the application-command grants. Both
// come from the capability documents in config/capabilities/. The
// calling window is always the one whose web view sent the request, never a
// label the page names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/app_context.h"

namespace lorvo::framework::capabilities {

inline constexpr std::string_view kPluginPrefix = "plugin:";

// The plugin grants of the compiled context: the read-only defaults plus
// logging for every window, the main window's own plugins, and the overlays'
// window control.
std::vector<Grant> default_grants();
std::vector<std::string> default_http_scope();

bool is_plugin_command(std::string_view name);

// True when a grant naming `label` lists `command`.
bool plugin_command_allowed(const AppContext& context, std::string_view label,
                            std::string_view command);

// True when the window `label` may call the application command `command`.
bool app_command_allowed(std::string_view label, std::string_view command);

// The refusal text of a call the window may not make.
std::string refusal(std::string_view command, std::string_view label);

}  // namespace lorvo::framework::capabilities
