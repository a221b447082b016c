/*
 * Decides whether a window may call a command by searching grants that pair window labels with
 * command names; a call that no grant covers is refused.
 */
#include "framework/capabilities.h"

#include <fmt/format.h>

#include <algorithm>

namespace lorvo::framework::capabilities {
namespace {

bool names(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

std::vector<Grant> default_grants() { return compiled::context().grants; }

std::vector<std::string> default_http_scope() { return compiled::context().http_scope; }

bool is_plugin_command(std::string_view name) {
  // substr stops at the end of the name, so one shorter than the prefix simply compares unequal.
  return name.substr(0, kPluginPrefix.size()) == kPluginPrefix;
}

bool plugin_command_allowed(const AppContext& context, std::string_view label,
                            std::string_view command) {
  // Label and command must stand in the same grant; two grants that each match one of them allow
  // nothing. A "*" has no special meaning here, unlike for application commands.
  for (const auto& grant : context.grants)
    if (names(grant.windows, label) && names(grant.commands, command)) return true;
  return false;
}

bool app_command_allowed(std::string_view label, std::string_view command) {
  for (const auto& grant : compiled::app_command_grants())
    if (names(grant.windows, label) && (names(grant.commands, "*") || names(grant.commands, command)))
      return true;
  return false;
}

std::string refusal(std::string_view command, std::string_view label) {
  return fmt::format("Command {} not allowed for window {}", command, label);
}

}  // namespace lorvo::framework::capabilities
