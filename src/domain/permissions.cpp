/*
 * Maps the permission enums to their wire names and builds the command reply from them.
 */
#include "domain/permissions.h"

namespace lorvo::domain::permissions {

std::string_view to_string(PermissionKind kind) {
  switch (kind) {
    case PermissionKind::kMicrophone:
      return "microphone";
    case PermissionKind::kAccessibility:
      return "accessibility";
  }
  // Reached only by a value outside the enum, such as a bad cast, since the switch names both
  // kinds.
  return "microphone";
}

std::string_view to_string(PermissionState state) {
  switch (state) {
    case PermissionState::kAuthorized:
      return "authorized";
    case PermissionState::kDenied:
      return "denied";
    case PermissionState::kRestricted:
      return "restricted";
    case PermissionState::kNotDetermined:
      return "not-determined";
  }
  return "not-determined";
}

// nlohmann finds this overload by argument lookup, so a PermissionStatus converts to ordered_json
// by plain assignment.
void to_json(nlohmann::ordered_json& out, const PermissionStatus& status) {
  out = nlohmann::ordered_json::object();
  out["kind"] = to_string(status.kind);
  out["state"] = to_string(status.state);
  out["promptShown"] = status.prompt_shown;
}

}  // namespace lorvo::domain::permissions
