// The enterprise configuration file, "enterprise.json" in the configuration
// folder: found, read and decoded here, interpreted by the web interface.
// Never written or created.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "utils/result.h"

namespace lorvo::system::auth {

// The file's path as text and its decoded content (none when nothing is there).
using EnterpriseTarget = std::pair<std::string, std::optional<std::string>>;

// Sent to the main window when the file was created, written, replaced or
// removed, so the page reads it again then instead of on a timer.
inline constexpr const char* kEnterpriseTargetChangedEvent = "enterprise_target_changed";

// "enterprise.json" in the configuration folder.
Result<std::filesystem::path> enterprise_target_path();

Result<EnterpriseTarget> read_enterprise_target();

}  // namespace lorvo::system::auth
