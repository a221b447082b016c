// The two permissions dictation needs, as the desktop grants them:
// - microphone: authorized when the sound server accepts this program and
//   offers a capture source (requesting opens a capture stream once);
// - accessibility: authorized when the X server offers XTEST and XInput2
//   (synthetic keys, global key events) and the accessibility bus answers
//   (requesting asks the session to enable the accessibility bus).
// Linux shows no permission prompts, so promptShown is always false. Calls
// block on the servers: run them on the blocking pool.
#pragma once

#include <memory>

#include "domain/permission_status.h"

namespace lorvo::platform {

class Permissions {
 public:
  virtual ~Permissions() = default;
  virtual domain::PermissionStatus check_microphone() = 0;
  virtual domain::PermissionStatus request_microphone() = 0;
  virtual domain::PermissionStatus check_accessibility() = 0;
  virtual domain::PermissionStatus request_accessibility() = 0;
};

std::shared_ptr<Permissions> create_permissions();

}  // namespace lorvo::platform
