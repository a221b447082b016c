/*
 * Turns a failed start into a cause, a path, a reason and advice, and holds that result until it
 * is taken for display. The diagnosis works by elimination: it checks the path's shape first, then
 * the mount, access rights and free space, and whatever none of these explains is reported as a
 * migration problem. The formatters only read a finished failure, so they can run in any order. A
 * single mutex-guarded slot passes the failure from the code that reports it to the code that
 * shows it.
 */
#include "app/startup_failure.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

namespace lorvo::app::startup_failure {
namespace fs = std::filesystem;
namespace {

constexpr const char* kWhatDatabase = "The database could not be opened";
constexpr const char* kWhatMigration = "The database could not be brought up to date";

// Guards slot(); hold it for every access. Both are function-local statics, built on first use, so
// a report made early in the process still finds them ready.
std::mutex& slot_mutex() {
  static std::mutex m;
  return m;
}
std::optional<StartupFailure>& slot() {
  static std::optional<StartupFailure> s;
  return s;
}

// The nearest existing ancestor of `path` (itself included).
fs::path nearest_existing(const fs::path& path) {
  // Climbs one parent at a time, so a database whose folders were not created yet is judged by the
  // folder they would be created in. With only /home/u/.config present, /home/u/.config/app/x.db
  // gives /home/u/.config. The root is its own parent, hence the break; a relative path may run
  // out and give an empty result, which callers must check.
  fs::path p = path;
  struct stat st {};
  while (!p.empty() && ::lstat(p.c_str(), &st) != 0) {
    if (p == p.parent_path()) break;
    p = p.parent_path();
  }
  return p;
}

// The first component of `path` that exists and is not a folder.
std::optional<fs::path> file_on_the_way(const fs::path& path) {
  fs::path current;
  // Leaves out the last component, which is the database itself. The first component that cannot
  // be read ends the search, since nothing below it can be examined either.
  for (const auto& part : path.parent_path()) {
    current /= part;
    struct stat st {};
    if (::stat(current.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISDIR(st.st_mode)) return current;
  }
  return std::nullopt;
}

// `mode` may combine several rights, and all of them must be granted.
bool may_use(const fs::path& path, int mode) {
  return ::access(path.c_str(), mode) == 0;
}

std::string quoted(const fs::path& p) {
  std::string out = "'";
  // A single quote cannot be escaped inside single quotes, so each one closes the string, adds an
  // escaped quote and reopens it: it's becomes 'it'\''s'. The printed command then survives spaces
  // and quotes in the path.
  for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

StartupFailure permission_failure(const fs::path& path, bool is_folder) {
  StartupFailure f{Cause::kPermission, kWhatDatabase, path.string(), std::strerror(EACCES), {}};
  struct stat st {};
  // chmod works only for the owner, so a path owned by another user gets the chown advice instead.
  bool someone_else = ::stat(path.c_str(), &st) == 0 && st.st_uid != ::geteuid();
  f.advice.push_back(
      fmt::format("Your user may not {} {}. Give it read and write access, then restart.",
                  is_folder ? "create files in the folder" : "read and write", path.string()));
  if (someone_else)
    f.advice.push_back(
        fmt::format("It belongs to another user: sudo chown \"$USER\" {}", quoted(path)));
  else
    f.advice.push_back(
        fmt::format("For example: chmod u+rw{} {}", is_folder ? "x" : "", quoted(path)));
  return f;
}

}  // namespace

StartupFailure diagnose_database(const fs::path& db_path, std::string_view error) {
  // Checked first because a file in the middle of the path makes every later look at db_path fail,
  // which would read as a database that does not exist yet.
  if (auto file = file_on_the_way(db_path)) {
    return {Cause::kFileWhereFolderBelongs,
            kWhatDatabase,
            file->string(),
            std::strerror(ENOTDIR),
            {fmt::format("{} is a file where a folder belongs.", file->string()),
             "Move or rename that file (nothing of the application is in it), then restart."}};
  }
  struct stat st {};
  if (::stat(db_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return {Cause::kFolderWhereFileBelongs,
            kWhatDatabase,
            db_path.string(),
            std::strerror(EISDIR),
            {fmt::format("{} is a folder where the database file belongs.", db_path.string()),
             "Move or rename that folder, then restart."}};
  }
  fs::path folder = db_path.parent_path();
  bool exists = ::stat(db_path.c_str(), &st) == 0;
  // An existing database is judged by its folder, a missing one by the closest ancestor that could
  // receive it.
  fs::path existing = nearest_existing(exists ? folder : db_path);
  struct statvfs vfs {};
  bool measured = !existing.empty() && ::statvfs(existing.c_str(), &vfs) == 0;
  // A read-only mount refuses every writer, the owner too, and access() then
  // fails as well: asked first, so it is not taken for a permission problem.
  if (measured && (vfs.f_flag & ST_RDONLY))
    return {Cause::kReadOnly,
            kWhatDatabase,
            existing.string(),
            std::strerror(EROFS),
            {fmt::format("The disk that holds {} is mounted read-only.", existing.string()),
             "Mount it for writing (or free the disk of errors), then restart."}};
  if (exists && !may_use(db_path, R_OK | W_OK)) return permission_failure(db_path, false);
  // Creating an entry in a folder takes both write and search rights, so W_OK alone would not be
  // enough.
  if (!existing.empty() && !may_use(existing, W_OK | X_OK)) {
    // A file can be opened without writing its folder, but SQLite's journal
    // and write-ahead log are created beside it.
    return permission_failure(existing, true);
  }
  // The error text counts too, so a disk with a few blocks left is still reported as full when
  // SQLite ran out of space during a larger write.
  if (measured &&
      (vfs.f_bavail == 0 || error.find("database or disk is full") != std::string_view::npos))
    return {Cause::kDiskFull,
            kWhatDatabase,
            existing.string(),
            std::strerror(ENOSPC),
            {fmt::format("The disk that holds {} is full.", existing.string()),
             "Free some space on it, then restart."}};
  // The only branch that passes on the caller's error text as the reason; the others name the
  // system error that fits what was found.
  return {Cause::kMigration,
          kWhatMigration,
          db_path.string(),
          std::string(error),
          {"This is a database migration issue.", "Try deleting the app database and restarting."}};
}

StartupFailure held_by_another_instance(const fs::path& config_folder,
                                        const std::optional<std::string>& holder) {
  return {Cause::kHeldByAnotherInstance,
          "Lorvo is already running with this configuration folder",
          config_folder.string(),
          holder ? "It is in use by " + *holder : "It is in use by another Lorvo process",
          {"Use the Lorvo that is running (its window or its tray icon), or quit it, then start "
           "Lorvo again.",
           "To run another Lorvo beside it, give that one a configuration folder of its own: "
           "XDG_CONFIG_HOME=/path/to/another/folder lorvo"}};
}

bool goes_to_log(const StartupFailure& failure) {
  return failure.cause != Cause::kHeldByAnotherInstance;
}

std::vector<std::string> failure_lines(const StartupFailure& failure) {
  std::vector<std::string> lines{
      fmt::format("[startup] {}: {}", failure.what, failure.path),
      fmt::format("[startup] Reason: {}", failure.reason),
  };
  // Each advice entry gets its own prefixed line, so a failure with two entries gives four lines.
  for (const auto& a : failure.advice) lines.push_back("[startup] " + a);
  return lines;
}

std::string dialog_heading(const StartupFailure& failure) {
  // Adds the full stop itself, so `what` must be worded without one.
  return fmt::format("Lorvo could not start. {}.", failure.what);
}

std::string dialog_body(const StartupFailure& failure) {
  std::string body = fmt::format("Path: {}\nReason: {}\n", failure.path, failure.reason);
  // The text above already ends in a newline, so the first entry is set off by a blank line and
  // the rest follow one per line.
  for (const auto& a : failure.advice) body += "\n" + a;
  return body;
}

void report(StartupFailure failure) {
  std::lock_guard lock(slot_mutex());
  // A later report replaces one that was not taken yet.
  slot() = std::move(failure);
}

std::optional<StartupFailure> take_reported() {
  std::lock_guard lock(slot_mutex());
  auto out = std::move(slot());
  // Moving from an optional leaves it engaged with an emptied value; without the reset, a second
  // take would return a blank failure instead of none.
  slot().reset();
  return out;
}

}  // namespace lorvo::app::startup_failure
