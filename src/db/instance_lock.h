// The database's own lock file, "<database>.lock": held by the process that
// uses the database for as long as it lives, so that a second instance never
// checks, archives or restores a file the first one has open. It backs up the
// application's single-instance check; it does not replace it.
#pragma once

#include <filesystem>
#include <string>

namespace lorvo::db {

enum class LockOutcome {
  kHeld,           // this process holds the lock (now or from an earlier call)
  kHeldElsewhere,  // another process holds it
  kUnavailable,    // the lock file could not be opened (detail says why)
};

// Takes the exclusive lock on "<db_path>.lock" (created 0600) and keeps it
// until the process ends. Later calls for the same path return kHeld.
LockOutcome hold_database_lock(const std::filesystem::path& db_path, std::string* detail = nullptr);

std::filesystem::path lock_path_for(const std::filesystem::path& db_path);

}  // namespace lorvo::db
