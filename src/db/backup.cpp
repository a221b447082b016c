/*
 * Writes, restores, names and lists backups of the database. Writing and restoring share one
 * pattern: clear an old temporary file, create a private one beside the target, fill it, sync it,
 * probe its integrity, and only then give it the final name and sync the folder. The two differ in
 * the last move: a new backup refuses to replace a file, whereas a restore renames over the
 * target. The name and time helpers keep the sorted listing in order of age, and holds_rows tells
 * an empty database from a used one.
 */
#include "db/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "db/connection.h"
#include "db/integrity.h"
#include "utils/encoding.h"

namespace lorvo::db::backup {
namespace fs = std::filesystem;
namespace {

// Reads errno, so it has to run before any call that may change it, such as close.
std::string errno_text(const fs::path& path) {
  return fmt::format("{}: {}", path.string(), std::strerror(errno));
}

Status create_empty_private(const fs::path& path) {
  // O_EXCL makes an existing file an error, so callers remove leftovers first.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errno_text(path));
  ::close(fd);
  return {};
}

// Removes a temporary file of ours and the side files SQLite may have made.
void remove_temporary(const fs::path& path) {
  // Errors are dropped on purpose: side files are often absent, and the caller already has a
  // result to report.
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    fs::remove(path.string() + suffix, ec);
}

// For target "lorvo.db" and tag "restoring" this gives ".lorvo.db.restoring" in the same folder.
// Staying in that folder keeps link and rename within one file system, and the leading dot keeps
// the file out of list_backups.
fs::path temporary_beside(const fs::path& target, std::string_view tag) {
  return target.parent_path() / fmt::format(".{}.{}", target.filename().string(), tag);
}

// Puts `from` at `to` only when `to` does not exist yet.
Status move_without_replacing(const fs::path& from, const fs::path& to) {
  // link fails with EEXIST when the name is taken, so check and creation are one step. Afterwards
  // both names point to the same file and the temporary one is dropped.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return {};
  }
  if (errno == EEXIST) return fail(fmt::format("{} already exists", to.string()));
  // A file system without hard links: check, then rename.
  std::error_code ec;
  if (fs::exists(to, ec)) return fail(fmt::format("{} already exists", to.string()));
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(errno_text(to));
  return {};
}

Status copy_bytes(const fs::path& from, const fs::path& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(errno_text(from));
  // No O_CREAT: the destination has to exist already, which keeps the 0600 mode it was created
  // with.
  int out = ::open(to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (out < 0) {
    // The text is taken before close, which could overwrite errno.
    std::string e = errno_text(to);
    ::close(in);
    return fail(e);
  }
  char buffer[1 << 16];
  Status result;
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      result = fail(errno_text(from));
      break;
    }
    // write may accept less than asked. If 65536 bytes were read and 40000 written, the next round
    // starts at offset 40000 with 25536 left.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        result = fail(errno_text(to));
        break;
      }
      done += w;
    }
    // The break above leaves only the inner loop; this one ends the copy.
    if (!result) break;
  }
  if (result && ::fsync(out) != 0) result = fail(errno_text(to));
  ::close(in);
  ::close(out);
  return result;
}

}  // namespace

fs::path backups_dir_for(const fs::path& db_path) {
  if (!db_path.has_parent_path()) return fs::path("backups");
  return db_path.parent_path() / "backups";
}

std::string utc_timestamp(std::chrono::system_clock::time_point when) {
  std::time_t secs = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&secs, &utc);
  // The format yields 15 characters for a four-digit year, plus the terminator.
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &utc);
  return text;
}

bool is_backup_name(std::string_view name) {
  if (!utils::encoding::is_valid_utf8(name)) return false;
  // The shortest accepted name is the 9 bytes of "lorvo-.db". The check also keeps the subtraction
  // below from wrapping around on a shorter name.
  if (name.size() < kBackupPrefix.size() + kBackupSuffix.size()) return false;
  return name.substr(0, kBackupPrefix.size()) == kBackupPrefix &&
         name.substr(name.size() - kBackupSuffix.size()) == kBackupSuffix;
}

std::vector<fs::path> list_backups(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return {};
    if (is_backup_name(it->path().filename().string())) out.push_back(it->path());
  }
  // Timestamps are zero-padded and run from year to second, so text order is time order.
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<bool> holds_rows(const fs::path& path) {
  ConnectionOptions options;
  options.read_only = true;
  options.create_if_missing = false;
  options.statement_cache_capacity = 1;
  auto conn = Connection::open(path, options);
  if (!conn) return std::nullopt;
  // In LIKE a bare underscore matches any character; the escape makes it literal, so only names
  // starting with "sqlite_" are left out.
  auto tables = (*conn)->fetch_all(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
      "ESCAPE '\\' AND name <> '_lorvo_migrations'");
  if (!tables) return std::nullopt;
  for (const auto& table : *tables) {
    auto name = table.get<std::string>(0);
    if (!name) return std::nullopt;
    // A table name cannot be bound as a parameter, so it is quoted as an identifier with inner
    // quotes doubled: a"b becomes "a""b".
    std::string quoted = "\"";
    for (char c : *name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    quoted += "\"";
    auto row = (*conn)->fetch_optional("SELECT 1 FROM " + quoted + " LIMIT 1");
    // An unreadable table makes the answer unknown rather than "empty", so a damaged file is not
    // taken for one without data.
    if (!row) return std::nullopt;
    if (*row) return true;
  }
  return false;
}

Status fsync_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno_text(path));
  int rc = ::fsync(fd);
  std::string e = rc != 0 ? errno_text(path) : "";
  ::close(fd);
  if (rc != 0) return fail(e);
  return {};
}

Status fsync_dir(const fs::path& dir) {
  // A target without a folder part has an empty parent path, which stands for the current
  // directory.
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(errno_text(dir));
  int rc = ::fsync(fd);
  std::string e = rc != 0 ? errno_text(dir) : "";
  ::close(fd);
  if (rc != 0) return fail(e);
  return {};
}

Status write_verified_backup(const fs::path& db_path, const fs::path& target,
                             std::chrono::milliseconds busy_timeout) {
  std::error_code ec;
  if (fs::exists(target, ec)) return fail(fmt::format("{} already exists", target.string()));
  fs::path temp = temporary_beside(target, "partial");
  // A leftover from an interrupted run would make the exclusive create fail.
  remove_temporary(temp);
  // VACUUM INTO accepts an existing empty file, so the copy gets our mode.
  if (auto created = create_empty_private(temp); !created) return created;
  {
    // This scope closes the connection before the copy is synced and probed.
    ConnectionOptions options;
    options.create_if_missing = false;
    options.statement_cache_capacity = 1;
    options.busy_timeout = busy_timeout;
    auto conn = Connection::open(db_path, options);
    if (!conn) {
      remove_temporary(temp);
      return fail("VACUUM INTO: " + conn.error().to_string());
    }
    // The target is bound, never spliced into the statement text.
    auto vacuumed = (*conn)->execute("VACUUM INTO ?1", {temp.string()});
    if (!vacuumed) {
      remove_temporary(temp);
      return fail("VACUUM INTO: " + vacuumed.error().to_string());
    }
  }
  if (auto synced = fsync_file(temp); !synced) {
    remove_temporary(temp);
    return synced;
  }
  auto probe = probe_integrity(temp);
  if (!probe.ok()) {
    remove_temporary(temp);
    return fail("the new backup failed its integrity check: " + probe.detail);
  }
  // Until here a failure costs only the temporary file; the backup name appears after the probe
  // has passed.
  if (auto moved = move_without_replacing(temp, target); !moved) {
    remove_temporary(temp);
    return moved;
  }
  return fsync_dir(target.parent_path());
}

Status restore_verified_copy(const fs::path& source, const fs::path& target) {
  fs::path temp = temporary_beside(target, "restoring");
  remove_temporary(temp);
  if (auto created = create_empty_private(temp); !created) return created;
  // copy_bytes also syncs the data, so no separate fsync_file is needed before the rename.
  if (auto copied = copy_bytes(source, temp); !copied) {
    remove_temporary(temp);
    return copied;
  }
  auto probe = probe_integrity(temp);
  if (!probe.ok()) {
    remove_temporary(temp);
    return fail("the restored copy failed its integrity check: " + probe.detail);
  }
  // rename swaps the file in one step: the target name refers to either the old database or the
  // complete copy.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    std::string e = errno_text(target);
    remove_temporary(temp);
    return fail(e);
  }
  remove_temporary(temp);  // side files the check may have left
  return fsync_dir(target.parent_path());
}

}  // namespace lorvo::db::backup
