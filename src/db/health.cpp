/*
 * Decides at start whether the database file is kept, backed up or replaced, and checkpoints its
 * log at exit. ensure_healthy_database takes the instance lock, probes the file and then branches:
 * a sound file goes to write_rolling_backup, while an empty or damaged one goes to heal with the
 * backup that newest_sound_backup picked. heal first archives the file and then restores into the
 * freed path, and that order must hold. The steps share no state beyond the files on disk and the
 * GuardOptions passed along. Failures end in log lines and do not reach the caller.
 */
#include "db/health.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "db/backup.h"
#include "db/instance_lock.h"
#include "db/integrity.h"
#include "db/pool.h"
#include "db/restore_notice.h"
#include "utils/logging.h"
#include "utils/paths.h"

namespace lorvo::db::health {
namespace fs = std::filesystem;
namespace {

bool exists_on_disk(const fs::path& p) {
  struct stat st {};
  // lstat does not follow links, so a dangling symlink also counts as a taken name.
  return ::lstat(p.c_str(), &st) == 0;
}

std::string local_log_time() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// rename(2) with bounded retries; the last error text on failure.
Status rename_with_retries(const fs::path& from, const fs::path& to, const GuardOptions& options) {
  std::string last;
  // Sleeps only between attempts: the defaults of 10 attempts and 100 ms wait 9 times, about 900
  // ms in all, before giving up.
  for (int attempt = 1; attempt <= options.attempts; ++attempt) {
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    // errno is read at once, before another call can overwrite it.
    last = std::strerror(errno);
    if (attempt < options.attempts) std::this_thread::sleep_for(options.retry_delay);
  }
  return fail(last);
}

// A name for the archive that no earlier archive has taken.
fs::path free_archive_path(const fs::path& db_path, const GuardOptions& options) {
  fs::path base = db_path.parent_path() / fmt::format("{}.corrupt.{}", db_path.filename().string(),
                                                      backup::utc_timestamp(options.clock()));
  fs::path candidate = base;
  // rename(2) silently replaces an existing target, so a second archive within the same second
  // must get another name: lorvo.db.corrupt.{T}, then lorvo.db.corrupt.{T}.1, then .2.
  for (int n = 1; exists_on_disk(candidate); ++n)
    candidate = fs::path(fmt::format("{}.{}", base.string(), n));
  return candidate;
}

void log_probe_failure(const IntegrityProbe& probe) {
  if (probe.from_error)
    logging::error(kLogTarget, "quick_check could not open DB: {}", probe.detail);
  else
    logging::error(kLogTarget, "quick_check reported: {}", probe.detail);
}

fs::path with_suffix(const fs::path& p, std::string_view suffix) {
  // SQLite adds the suffix to the whole file name (lorvo.db-wal), so it is joined as text; the
  // path operator / would make it a new path component.
  return fs::path(p.string() + std::string(suffix));
}

// Moves the damaged file and its -wal and -shm beside the archive. When a side
// file cannot follow, everything goes back, since a foreign write-ahead log
// beside a restored file would be replayed into it.
std::optional<fs::path> archive_damaged(const fs::path& db_path, const GuardOptions& options) {
  fs::path archive = free_archive_path(db_path, options);
  // The main file goes first. If it cannot move, nothing has changed yet and there is nothing to
  // undo.
  if (auto moved = rename_with_retries(db_path, archive, options); !moved) {
    logging::warn(kLogTarget, "rename {} -> {} failed: {}", db_path.string(), archive.string(),
                  moved.error());
    heal_log(db_path, "could not archive corrupt DB; it was left in place");
    return std::nullopt;
  }
  heal_log(db_path, fmt::format("corrupt DB archived to {}", archive.string()));
  std::vector<std::pair<fs::path, fs::path>> moved_sides;
  for (std::string_view side : {"-wal", "-shm"}) {
    fs::path from = with_suffix(db_path, side);
    // A missing side file is normal, for example after a clean close, and is no reason to turn
    // back.
    if (!exists_on_disk(from)) continue;
    fs::path to = with_suffix(archive, side);
    if (auto moved = rename_with_retries(from, to, options); !moved) {
      logging::warn(kLogTarget, "rename {} -> {} failed: {}", from.string(), to.string(),
                    moved.error());
      // Holds only the side files that did move. If -wal moved and -shm failed, the list has the
      // -wal pair alone, and -shm is still at its old place.
      for (auto& [original, now_at] : moved_sides) (void)::rename(now_at.c_str(), original.c_str());
      (void)::rename(archive.c_str(), db_path.c_str());
      heal_log(db_path,
               fmt::format(
                   "could not move {} beside the archive; the damaged database was left in place",
                   from.string()));
      return std::nullopt;
    }
    moved_sides.emplace_back(from, to);
  }
  return archive;
}

std::optional<fs::path> newest_sound_backup(const fs::path& db_path, const GuardOptions& options) {
  auto backups = backup::list_backups(backup::backups_dir_for(db_path));
  // The list runs from oldest to newest, so the reverse walk stops at the most recent backup that
  // passes the probe. Each one that fails is logged and left on disk.
  for (auto it = backups.rbegin(); it != backups.rend(); ++it) {
    auto probe = probe_integrity(*it, options.busy_timeout);
    if (probe.ok()) return *it;
    log_probe_failure(probe);
    logging::warn(kLogTarget, "Skipping corrupt backup {}", it->string());
  }
  return std::nullopt;
}

// Leaves the record the main window shows the user once.
void record_restore(const fs::path& db_path, const fs::path& archive, const fs::path& backup_file,
                    const GuardOptions& options) {
  restore_notice::RestoreNotice notice{
      backup_file.string(), restore_notice::backup_taken_at_ms(backup_file), archive.string(),
      std::chrono::duration_cast<std::chrono::milliseconds>(options.clock().time_since_epoch())
          .count()};
  // The notice is extra information: if it cannot be written, the restore still stands.
  if (auto written = restore_notice::write_notice(db_path, notice); !written)
    logging::warn(kLogTarget, "could not record the restore for the main window: {}",
                  written.error());
}

void restore_from_backup(const fs::path& db_path, const fs::path& archive,
                         const std::optional<fs::path>& chosen, const GuardOptions& options) {
  // Nothing is created here. The archive step has emptied the path, so opening the database later
  // with create_if_missing makes the new file.
  if (!chosen) {
    heal_log(db_path, "no valid backup; starting with a fresh database");
    return;
  }
  std::string last;
  for (int attempt = 1; attempt <= options.attempts; ++attempt) {
    auto restored = backup::restore_verified_copy(*chosen, db_path);
    // The notice is written only after a successful copy, so it never reports a restore that did
    // not happen.
    if (restored) {
      heal_log(db_path, fmt::format("auto-healed: restored from backup {}", chosen->string()));
      record_restore(db_path, archive, *chosen, options);
      return;
    }
    last = restored.error();
    if (attempt < options.attempts) std::this_thread::sleep_for(options.retry_delay);
  }
  logging::warn(kLogTarget, "copy {} -> {} failed: {}", chosen->string(), db_path.string(), last);
  heal_log(db_path, fmt::format("restore from {} FAILED; starting fresh", chosen->string()));
}

// `chosen` is the backup found before anything moved (none: start fresh).
void heal(const fs::path& db_path, const std::optional<fs::path>& chosen,
          const GuardOptions& options) {
  heal_log(db_path, "INTEGRITY CHECK FAILED \u2014 attempting auto-heal");
  auto archive = archive_damaged(db_path, options);
  // No archive means the damaged file is still at db_path, and restoring now would write over it.
  if (!archive) return;
  restore_from_backup(db_path, *archive, chosen, options);
}

bool backup_is_recent(const fs::path& newest, std::chrono::system_clock::time_point now) {
  struct stat st {};
  // A backup whose time cannot be read counts as old, so the caller writes a new one rather than
  // skipping.
  if (::stat(newest.c_str(), &st) != 0) return false;
  auto modified = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) +
                  std::chrono::duration_cast<std::chrono::system_clock::duration>(
                      std::chrono::nanoseconds(st.st_mtim.tv_nsec));
  // Without this test a file dated ten minutes ahead would have an age of -600 s, which is below
  // the interval, and would hold off new backups until the clock caught up.
  if (modified > now) return false;  // a time in the future says nothing
  // The cast drops fractions: 3599.9 s becomes 3599 and is still recent, while exactly 3600 s is
  // not.
  return std::chrono::duration_cast<std::chrono::seconds>(now - modified) < kBackupInterval;
}

// Deletes the oldest backups until kMaxBackups remain; the one just written
// is never among them, even when a clock set back gave it an older name. Nor
// is the newest backup that holds rows while every backup after it (the new
// one included) holds none: backups of a database that lost its rows never
// push out the last copy of them.
void prune_backups(const fs::path& dir, const fs::path& keep) {
  auto backups = backup::list_backups(dir);
  // Taking the new file out of the list is what protects it from the loop below; the + 1 in total
  // counts it again.
  std::erase(backups, keep);
  std::optional<fs::path> last_with_rows;
  // The search for a copy worth protecting runs only when the new backup is known to hold no rows.
  // Otherwise the new backup needs no older one kept for its sake.
  if (backup::holds_rows(keep) == false) {
    for (auto it = backups.rbegin(); it != backups.rend(); ++it) {
      if (backup::holds_rows(*it) != true) continue;
      last_with_rows = *it;
      break;
    }
  }
  size_t total = backups.size() + 1;
  // Goes from the oldest upwards. With five old backups and the new one, total is 6, so one
  // deletion ends the loop. If the oldest is the protected one, it is passed over and the second
  // oldest goes instead.
  for (size_t i = 0; i < backups.size() && total > backup::kMaxBackups; ++i) {
    if (last_with_rows && backups[i] == *last_with_rows) continue;
    std::error_code ec;
    // fs::remove returns false with a clear ec when the file is already gone, hence the two texts.
    // A failure does not end the pruning; the next oldest is tried.
    if (!fs::remove(backups[i], ec) || ec) {
      logging::warn(kLogTarget, "Could not prune backup {}: {}", backups[i].string(),
                    ec ? ec.message() : std::string("not found"));
      continue;
    }
    --total;
  }
}

}  // namespace

std::optional<fs::path> resolve_db_path(const framework::AppContext& context) {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // An unset, empty or relative value falls through to HOME. A relative one would make the
  // database's place depend on the working directory.
  if (xdg && xdg[0] == '/')
    return fs::path(xdg) / context.identifier / system::paths::kDatabaseFileName;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/')
    return fs::path(home) / ".config" / context.identifier / system::paths::kDatabaseFileName;
  return std::nullopt;
}

std::string timestamp() {
  return backup::utc_timestamp();
}

bool check_ok(const fs::path& path) {
  auto probe = probe_integrity(path);
  if (probe.ok()) return true;
  log_probe_failure(probe);
  return false;
}

void heal_log(const fs::path& db_path, std::string_view message) {
  logging::warn(kLogTarget, "[db_health] {}", message);
  // A bare file name has no folder to put the log in, so such a message reaches the application
  // log only.
  if (!db_path.has_parent_path()) return;
  (void)system::paths::create_private_dir(db_path.parent_path());
  std::string line = fmt::format("[{}] {}\n", local_log_time(), message);
  // O_APPEND places each line at the current end of the file, even when another process is
  // appending too. If the file cannot be opened, the warning above has already recorded the
  // message.
  int fd = ::open((db_path.parent_path() / kHealthLogName).c_str(),
                  O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

void write_rolling_backup(const fs::path& db_path, const GuardOptions& options) {
  fs::path dir = backup::backups_dir_for(db_path);
  auto existing = backup::list_backups(dir);
  // The age comes from the file's modification time, not from the time in its name. The test
  // stands before the folder is created, so a start within the hour touches nothing.
  if (!existing.empty() && backup_is_recent(existing.back(), options.clock())) return;
  if (auto created = system::paths::create_private_dir(dir); !created) {
    heal_log(db_path, fmt::format("backup skipped: create backups dir: {}", created.error()));
    return;
  }
  fs::path target =
      dir / fmt::format("{}{}{}", backup::kBackupPrefix, backup::utc_timestamp(options.clock()),
                        backup::kBackupSuffix);
  if (auto written = backup::write_verified_backup(db_path, target, options.busy_timeout);
      !written) {
    heal_log(db_path, fmt::format("backup skipped: {}", written.error()));
    return;
  }
  // Pruning waits until the new backup has been written and verified, so a failed backup never
  // costs an old one.
  prune_backups(dir, target);
  heal_log(db_path, fmt::format("backup written: {}", target.string()));
}

void ensure_healthy_database(const fs::path& db_path, const GuardOptions& options) {
  struct stat st {};
  // A first start has no file yet, so it leaves here before taking the lock or writing a log line.
  if (::stat(db_path.c_str(), &st) != 0) return;

  std::string detail;
  // The lock comes before the probe because the steps after it may rename the file, which must not
  // happen under an instance that has it open.
  switch (hold_database_lock(db_path, &detail)) {
    case LockOutcome::kHeldElsewhere:
      logging::warn(kLogTarget,
                    "[db_health] {} is in use by another instance; health check skipped",
                    db_path.string());
      return;
    case LockOutcome::kUnavailable:
      logging::warn(kLogTarget,
                    "[db_health] could not take the database lock ({}); checking anyway", detail);
      break;
    case LockOutcome::kHeld:
      break;
  }

  auto probe = probe_integrity(db_path, options.busy_timeout);
  if (probe.ok()) {
    write_rolling_backup(db_path, options);
    return;
  }
  if (probe.empty()) {
    // Sound to SQLite, but a file that lost everything it held: worth undoing
    // when a backup can, else the start goes on as a first start would.
    auto chosen = newest_sound_backup(db_path, options);
    // With no backup the empty file stays in place, unlike a damaged one, which is archived even
    // when nothing can replace it.
    if (!chosen) {
      logging::info(kLogTarget, "[db_health] {} is empty and there is no backup to restore",
                    db_path.string());
      return;
    }
    logging::error(kLogTarget, "quick_check could not open DB: {}", probe.detail);
    heal(db_path, chosen, options);
    return;
  }
  // The probe failed without showing damage, so moving the file could throw away good data over a
  // passing fault.
  if (!probe.damaged()) {
    logging::error(kLogTarget, "quick_check could not open DB: {}", probe.detail);
    heal_log(db_path,
             fmt::format("integrity check could not run ({}); the database was left untouched",
                         probe.detail));
    return;
  }
  log_probe_failure(probe);
  // The argument is evaluated before heal starts, so the backup is chosen while the damaged file
  // is still in place. An empty choice still archives the file, and the application then starts
  // fresh.
  heal(db_path, newest_sound_backup(db_path, options), options);
}

CheckpointOutcome checkpoint_pool(Pool& pool) {
  auto row = pool.fetch_one("PRAGMA wal_checkpoint(TRUNCATE)");
  // Only an outright failure shows up as an error here. A checkpoint that was blocked still
  // returns a row, so the busy column must be looked at as well.
  if (!row) {
    logging::warn(kLogTarget, "Exit checkpoint failed: {}", row.error().to_string());
    return CheckpointOutcome::kFailed;
  }
  // busy = 1 when SQLite could not finish within the busy time-out because
  // another connection was still reading or writing.
  if (row->get_or<int64_t>("busy", 0) != 0) {
    // The counts are passed as checkpointed, then log: a row with log 120 and checkpointed 80
    // reads "80 of 120".
    logging::warn(kLogTarget,
                  "Exit checkpoint did not complete: the database was still in use ({} of {} log "
                  "frames written back)",
                  row->get_or<int64_t>("checkpointed", -1), row->get_or<int64_t>("log", -1));
    return CheckpointOutcome::kBusy;
  }
  logging::info(kLogTarget, "WAL checkpointed on exit");
  return CheckpointOutcome::kCompleted;
}

}  // namespace lorvo::db::health
