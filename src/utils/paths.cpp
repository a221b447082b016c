/*
 * Builds the application's per-user paths from the environment. xdg_base picks each base folder,
 * the public functions append their own subfolder or file name, and created makes the folder on
 * disk where the caller expects it to exist. The environment is read again on each call and
 * nothing is cached.
 */
#include "utils/paths.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "utils/encoding.h"

namespace lorvo::system::paths {
namespace fs = std::filesystem;
namespace {

// $VAR when it is an absolute path, else $HOME/fallback.
Result<fs::path> xdg_base(const char* var, const char* home_fallback) {
  // A relative value counts as unset, since it would depend on the working directory. With
  // XDG_DATA_HOME unset and HOME=/home/user, the data base is
  // /home/user/.local/share/com.lorvo.desktop.
  const char* value = std::getenv(var);
  if (value && value[0] == '/') return fs::path(value) / kBundleIdentifier;
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return fail(fmt::format("could not determine the home directory ({} and HOME are unset)", var));
  return fs::path(home) / home_fallback / kBundleIdentifier;
}

Result<fs::path> created(Result<fs::path> dir) {
  if (!dir) return dir;
  if (auto st = create_private_dir(*dir); !st) return fail(st.error());
  return dir;
}

}  // namespace

Result<fs::path> config_base_dir() { return xdg_base("XDG_CONFIG_HOME", ".config"); }
Result<fs::path> data_base_dir() { return xdg_base("XDG_DATA_HOME", ".local/share"); }
Result<fs::path> log_base_dir() {
  auto base = xdg_base("XDG_STATE_HOME", ".local/state");
  if (!base) return base;
  return *base / "logs";
}

Status create_private_dir(const fs::path& dir) {
  fs::path current;
  for (const auto& part : dir) {
    current /= part;
    // Existing parents such as / answer EEXIST and are passed, as is a folder another process made
    // a moment earlier.
    if (mkdir(current.c_str(), 0700) != 0 && errno != EEXIST)
      return fail(fmt::format("{} ({})", std::strerror(errno), current.string()));
  }
  // EEXIST also comes back for a plain file of that name, which this check turns into an error.
  if (!fs::is_directory(dir)) return fail(fmt::format("not a directory: {}", dir.string()));
  return {};
}

Result<fs::path> config_dir() { return created(config_base_dir()); }
Result<fs::path> data_dir() { return created(data_base_dir()); }

Result<fs::path> storage_dir() {
  auto base = data_base_dir();
  if (!base) return base;
  return created(*base / "storage");
}

Result<fs::path> database_path() {
  auto dir = config_dir();
  if (!dir) return dir;
  return *dir / kDatabaseFileName;
}

Result<std::string> database_url() {
  auto path = database_path();
  if (!path) return fail(path.error());
  // The path is checked in its native bytes, before it becomes part of a text URL.
  if (!utils::encoding::is_valid_utf8(path->native())) return fail("Invalid database path");
  return "sqlite:" + path->string();
}

Result<fs::path> transcription_models_dir() {
  auto base = data_base_dir();
  if (!base) return base;
  return *base / "transcription-models";
}

Result<fs::path> transcription_audio_dir() {
  auto base = data_base_dir();
  if (!base) return base;
  return created(*base / "transcription-audio");
}

Result<fs::path> logs_dir() { return created(log_base_dir()); }

}  // namespace lorvo::system::paths
