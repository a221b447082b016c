// The updater for the pages: "check" asks the configured endpoints for a
// newer release and answers null or the update with a handle id;
// "download_and_install" fetches that release's payload (progress to the
// calling page as events "plugin:updater/progress/<id>": {"event":
// "Started", "data": {"contentLength"}}, {"event": "Progress", "data":
// {"chunkLength"}}, {"event": "Finished"}), checks its minisign signature
// and replaces the application executable; "plugin:resources|close" drops
// a handle. The page restarts the process itself afterwards.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "utils/result.h"

namespace lorvo::commands {
class CommandTable;
}

namespace lorvo::framework {
class Application;
}

namespace lorvo::framework::plugins {

inline constexpr const char* kUpdaterEndpointsVariable = "LORVO_UPDATER_ENDPOINTS";
inline constexpr const char* kUpdaterPubkeyVariable = "LORVO_UPDATER_PUBKEY";

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
};

// The build's settings (the context's "updater" configuration), each
// replaced by its environment variable when that is set: endpoints
// ';'-separated, empty entries dropped.
UpdaterSettings updater_settings(const nlohmann::json& config,
                                 const std::optional<std::string>& endpoints_variable,
                                 const std::optional<std::string>& pubkey_variable);

struct UpdaterConfig {
  UpdaterSettings settings;
  std::string product_name;
  std::string current_version;
  // The file an install replaces: the running executable.
  std::function<Result<std::filesystem::path>()> executable;
};

// The commands on their own, for the plugin and its tests.
void register_updater_commands(commands::CommandTable& table, UpdaterConfig config);

void install_updater_plugin(Application& app);

}  // namespace lorvo::framework::plugins
