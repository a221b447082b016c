// Where the application keeps its files for the current user, on the XDG base
// directories joined with the bundle identifier:
//   configuration  $XDG_CONFIG_HOME/com.lorvo.desktop   (database, backups, agent-api.json, enterprise.json)
//   data           $XDG_DATA_HOME/com.lorvo.desktop     (storage, transcription-audio, transcription-models)
//   logs           $XDG_STATE_HOME/com.lorvo.desktop/logs
// Folders this module creates are private to the user (0700).
#pragma once

#include <filesystem>
#include <string>

#include "utils/result.h"

namespace lorvo::system::paths {

inline constexpr const char* kBundleIdentifier = "com.lorvo.desktop";
inline constexpr const char* kDatabaseFileName = "lorvo.db";

// Base directories; none is created here. Fails when neither the XDG variable
// nor HOME gives an absolute path.
Result<std::filesystem::path> config_base_dir();
Result<std::filesystem::path> data_base_dir();
Result<std::filesystem::path> log_base_dir();

// Creates `dir` and its missing parents with mode 0700 (an existing folder is
// left as it is).
Status create_private_dir(const std::filesystem::path& dir);

// The operations of the rest of the application.
Result<std::filesystem::path> config_dir();   // created
Result<std::filesystem::path> data_dir();     // created
Result<std::filesystem::path> storage_dir();  // created
Result<std::filesystem::path> database_path();  // configuration folder created, file not
Result<std::string> database_url();             // "sqlite:" + database_path
Result<std::filesystem::path> transcription_models_dir();  // not created
Result<std::filesystem::path> transcription_audio_dir();   // created
Result<std::filesystem::path> logs_dir();                  // created

}  // namespace lorvo::system::paths
