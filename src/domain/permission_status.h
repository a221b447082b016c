// The reply of the permission commands: which permission, its state and
// whether this call put a prompt or a settings page in front of the user.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace lorvo::domain {

enum class PermissionKind { kMicrophone, kAccessibility };
enum class PermissionState { kAuthorized, kDenied, kRestricted, kNotDetermined };

struct PermissionStatus {
  PermissionKind kind = PermissionKind::kMicrophone;
  PermissionState state = PermissionState::kNotDetermined;
  bool prompt_shown = false;
};

inline std::string_view permission_kind_name(PermissionKind kind) {
  return kind == PermissionKind::kMicrophone ? "microphone" : "accessibility";
}

inline std::string_view permission_state_name(PermissionState state) {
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

inline nlohmann::ordered_json to_json(const PermissionStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["kind"] = permission_kind_name(status.kind);
  out["state"] = permission_state_name(status.state);
  out["promptShown"] = status.prompt_shown;
  return out;
}

}  // namespace lorvo::domain
