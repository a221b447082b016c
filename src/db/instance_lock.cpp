/*
 * Takes a non-blocking exclusive flock on the database path plus ".lock" and keeps the descriptor
 * in a process-wide map. On success the descriptor stays open, because closing it would release
 * the lock.
 */
#include "db/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

namespace lorvo::db {
namespace fs = std::filesystem;

fs::path lock_path_for(const fs::path& db_path) {
  return fs::path(db_path.string() + ".lock");
}

LockOutcome hold_database_lock(const fs::path& db_path, std::string* detail) {
  static std::mutex mutex;
  static std::map<std::string, int> held;  // lock file -> descriptor, for the process's lifetime

  std::error_code ec;
  fs::path lock = fs::absolute(lock_path_for(db_path), ec).lexically_normal();
  if (ec) lock = lock_path_for(db_path);
  std::lock_guard guard(mutex);
  // flock sets separate opens of one file against each other even within a process, so without
  // this lookup a repeat call would report kHeldElsewhere.
  if (held.count(lock.string())) return LockOutcome::kHeld;
  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (detail) *detail = lock.string() + ": " + std::strerror(errno);
    return LockOutcome::kUnavailable;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return LockOutcome::kHeldElsewhere;
    if (detail) *detail = lock.string() + ": " + std::strerror(err);
    return LockOutcome::kUnavailable;
  }
  held.emplace(lock.string(), fd);
  return LockOutcome::kHeld;
}

}  // namespace lorvo::db
