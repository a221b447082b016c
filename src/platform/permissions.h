// The two permissions dictation needs, as the desktop grants them:
// - microphone: authorized when the sound server accepts this program and
//   offers a capture source (requesting opens a capture stream once);
// - accessibility: authorized when the X server offers XTEST and XInput2
//   (synthetic keys, global key events) and the accessibility bus answers
//   (requesting asks the session to enable the accessibility bus).
// Linux shows no permission prompts, so promptShown is always false. Calls
// block on the servers: run them on the blocking pool.
#pragma once

#include <functional>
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

// Tells when what a check reads may have changed, so the interface need not
// ask on a timer while both are granted: the sound server's capture sources
// coming or going (or the server itself), and the accessibility bus's status
// property or the bus itself. While the sound server is away it is looked
// for again every few seconds; nothing else runs while nothing changes.
class PermissionWatch {
 public:
  virtual ~PermissionWatch() = default;
  // Stops watching; no call back starts after it returns. Also done by the
  // destructor.
  virtual void stop() = 0;
};

// `changed` runs on the watch's own thread, once when the watch has first
// read each side and then on every change; it must not block for long.
std::unique_ptr<PermissionWatch> watch_permissions(
    std::function<void(domain::PermissionKind)> changed);

}  // namespace lorvo::platform
