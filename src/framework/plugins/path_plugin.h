// The path plugin: the per-user folders the pages may ask for by name (the
// application's log folder for "Open logs", among others) and the lexical
// path operations pages would otherwise have to write themselves. Nothing
// here reads or lists a folder; resolving an application folder creates it,
// as the paths module does for every caller.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "utils/result.h"

namespace lorvo::commands {
class CommandTable;
}

namespace lorvo::framework::plugins {

// The folders "resolve_directory" knows, by the number the pages send
// (web/src/bridge/plugins.ts holds the same table). Numbers are part of the
// page interface: never renumber, only add.
enum class BaseDirectory : int {
  kAudio = 1,
  kCache = 2,
  kConfig = 3,
  kData = 4,
  kLocalData = 5,
  kDocument = 6,
  kDownload = 7,
  kPicture = 8,
  kPublic = 9,
  kVideo = 10,
  kTemp = 12,
  kAppConfig = 13,
  kAppData = 14,
  kAppLocalData = 15,
  kAppCache = 16,
  kAppLog = 17,
  kDesktop = 18,
  kHome = 21,
  kRuntime = 22,
  kTemplate = 23,
};

// The folder `directory` stands for, with `relative` appended when given.
// Fails with "unknown directory {n}" for a number outside the table, with
// "{name} directory is not available" when the desktop names no such folder,
// with "path must be relative: {path}" for an absolute `relative`, or with
// the paths module's error for an application folder.
Result<std::filesystem::path> resolve_directory(int directory,
                                                const std::optional<std::string>& relative);

// Lexical operations, on text, without touching the file system.
std::string normalize(const std::string& path);  // "" -> "."
std::string join(const std::vector<std::string>& parts);
std::string resolve(const std::vector<std::string>& parts);  // absolute, from the working folder
Result<std::string> dirname(const std::string& path);
Result<std::string> extname(const std::string& path);  // without the dot; fails when none
Result<std::string> basename(const std::string& path, const std::optional<std::string>& ext);

// Registers "plugin:path|..." in `table` (install_path_plugin does it on the
// application's plugin table).
void register_path_commands(commands::CommandTable& table);

}  // namespace lorvo::framework::plugins
