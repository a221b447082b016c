// The database health guard. At start, before anything opens the database:
// a damaged file is moved aside (with its -wal and -shm files) and the newest
// sound backup is restored, or the application starts with a fresh file; a
// sound file gets a rolling backup at most once an hour, five kept. At exit
// the write-ahead log is checkpointed and the pool closed. Every decision goes
// to "db_health.log" beside the database and to the application log.
//
// The guard only ever acts on real damage: a file it cannot read right now
// (busy, locked, refused, an I/O error) is logged and left exactly as it is,
// and so is a file another instance holds. Nothing here deletes a database:
// a damaged file that cannot be archived stays where it is.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app_context.h"

namespace lorvo::db {
class Pool;
}

namespace lorvo::db::health {

inline constexpr std::string_view kLogTarget = "desktop_lib::db::health";
inline constexpr std::string_view kHealthLogName = "db_health.log";
inline constexpr auto kBackupInterval = std::chrono::seconds(3600);

// The per-user configuration folder ($XDG_CONFIG_HOME, else ~/.config), the
// context's identifier and "lorvo.db"; none when neither variable gives an
// absolute path. Creates nothing. The same file as system::paths::database_path.
std::optional<std::filesystem::path> resolve_db_path(const framework::AppContext& context);

struct GuardOptions {
  int attempts = 10;                             // for each rename and restore
  std::chrono::milliseconds retry_delay{100};    // between attempts
  std::chrono::milliseconds busy_timeout{5000};  // of the probe's and the backup's connections
  // The time that names archives and backups and ages the newest backup.
  std::function<std::chrono::system_clock::time_point()> clock = [] {
    return std::chrono::system_clock::now();
  };
};

// Runs the whole guard on the calling thread and always returns; call it
// before the migrations and before the pool opens. Does nothing when the file
// does not exist.
void ensure_healthy_database(const std::filesystem::path& db_path,
                             const GuardOptions& options = {});

// True only when quick_check answers exactly "ok".
bool check_ok(const std::filesystem::path& path);

// Appends "[%Y-%m-%d %H:%M:%S] message" (local time) to the health log beside
// the database and logs "[db_health] message" as a warning.
void heal_log(const std::filesystem::path& db_path, std::string_view message);

// The timestamp of archive and backup names: %Y%m%d-%H%M%S in UTC.
std::string timestamp();

// The rolling-backup step on its own: writes backups/lorvo-{T}.db when the
// newest backup is an hour old or more (or there is none), then prunes to 5.
void write_rolling_backup(const std::filesystem::path& db_path, const GuardOptions& options = {});

enum class CheckpointOutcome { kCompleted, kBusy, kFailed, kNoDatabase };

// "PRAGMA wal_checkpoint(TRUNCATE)" on one pooled connection; logs "WAL
// checkpointed on exit", or a warning when SQLite reports the checkpoint
// could not complete (busy) or failed.
CheckpointOutcome checkpoint_pool(Pool& pool);

}  // namespace lorvo::db::health
