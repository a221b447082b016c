// Backups of the database file: where they live, how they are named and
// listed, and how one is written so that a half-written or damaged copy never
// takes a backup's name.
//
// A backup is "lorvo-{T}.db" in the folder "backups" beside the database, T
// being the UTC time as %Y%m%d-%H%M%S: UTC, so that a change of time zone or
// daylight saving never makes the newest backup sort before older ones.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace lorvo::db::backup {

inline constexpr size_t kMaxBackups = 5;
inline constexpr std::string_view kBackupPrefix = "lorvo-";
inline constexpr std::string_view kBackupSuffix = ".db";

// parent(db)/"backups", or "backups" when the path has no parent.
std::filesystem::path backups_dir_for(const std::filesystem::path& db_path);

// %Y%m%d-%H%M%S in UTC.
std::string utc_timestamp(
    std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

// A valid UTF-8 name that begins with "lorvo-" and ends with ".db".
bool is_backup_name(std::string_view file_name);

// The backups in `dir`, ascending by path (oldest first for these names);
// empty when the folder cannot be read.
std::vector<std::filesystem::path> list_backups(const std::filesystem::path& dir);

// Writes a compact copy of the database at `db_path` to `target` (which must
// not exist) through a temporary file in the same folder: VACUUM INTO, fsync,
// quick check, then link it into place and fsync the folder. The target is
// created 0600; the folder must exist. On failure nothing is left behind and
// the reason comes back.
Status write_verified_backup(const std::filesystem::path& db_path,
                             const std::filesystem::path& target,
                             std::chrono::milliseconds busy_timeout = std::chrono::seconds(5));

// Copies `source` (a backup) to `target` the same way: temporary file, fsync,
// quick check, rename over `target`, fsync the folder.
Status restore_verified_copy(const std::filesystem::path& source,
                             const std::filesystem::path& target);

// Whether any table of the database at `path` (SQLite's own and the
// migration ledger aside) has a row; none when the file cannot be read.
std::optional<bool> holds_rows(const std::filesystem::path& path);

// Durability helpers.
Status fsync_file(const std::filesystem::path& path);
Status fsync_dir(const std::filesystem::path& dir);

}  // namespace lorvo::db::backup
