// The enterprise configuration file, "enterprise.json" in the configuration
// folder: found, read and decoded here, interpreted by the web interface.
// Never written or created.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "utils/result.h"

namespace lorvo::system::auth {

// The file's path as text and its decoded content (none when nothing is there).
using EnterpriseTarget = std::pair<std::string, std::optional<std::string>>;

Result<EnterpriseTarget> read_enterprise_target();

}  // namespace lorvo::system::auth
