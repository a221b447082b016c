// The reply of the four permission commands (check and request, for the
// microphone and for accessibility): which permission, its state, and
// whether the prompt was shown.
//   {"kind":"microphone","state":"not-determined","promptShown":false}
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace lorvo::domain::permissions {

enum class PermissionKind { kMicrophone, kAccessibility };
enum class PermissionState { kAuthorized, kDenied, kRestricted, kNotDetermined };

// "microphone", "accessibility".
std::string_view to_string(PermissionKind kind);
// "authorized", "denied", "restricted", "not-determined".
std::string_view to_string(PermissionState state);

struct PermissionStatus {
  PermissionKind kind;
  PermissionState state;
  bool prompt_shown = false;
};

void to_json(nlohmann::ordered_json& out, const PermissionStatus& status);

}  // namespace lorvo::domain::permissions
