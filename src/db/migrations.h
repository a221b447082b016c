// The schema of the application database, defined by one thing only: the
// ordered list of migrations below, one per schema version. A released
// version's SQL text never changes (the ledger keeps a checksum of it); every
// later schema change is appended as the next version.
//
// The runner applies, in ascending order, every version a file has not
// recorded yet, each version together with its ledger row in one
// transaction, so a crash mid-way leaves the previous version intact. It
// refuses a file whose ledger disagrees with this build: a changed checksum,
// a version that did not complete, or a version newer than this build knows.
// Before applying anything to an existing file it writes a backup.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "utils/result.h"

namespace lorvo::db {

enum class MigrationKind { kUp };

struct Migration {
  int64_t version;
  std::string_view description;
  std::string_view sql;
  MigrationKind kind = MigrationKind::kUp;
};

// Every migration, ascending by version, no gaps.
std::span<const Migration> migrations();

// The table that records applied versions.
inline constexpr std::string_view kLedgerTable = "_lorvo_migrations";

// SHA-256 of the SQL text, as the ledger stores it.
std::vector<uint8_t> migration_checksum(std::string_view sql);

struct MigrateOptions {
  // Apply versions up to and including this one (all when unset).
  std::optional<int64_t> up_to;
  // Write a backup into the backups folder before applying pending versions
  // to a file that already has a ledger.
  bool backup_before_upgrade = true;
  // Called inside each version's transaction, after its SQL and ledger row,
  // just before the commit (used to stop a process at the worst moment).
  std::function<void(int64_t version)> before_commit;
};

struct MigrationReport {
  int64_t from_version = 0;  // 0 for a file without a ledger
  int64_t to_version = 0;
  std::vector<int64_t> applied;
  std::optional<std::filesystem::path> backup;
};

// Applies `list` to the open connection of the database at `db_path` (the
// path names the file and its backups folder in messages). Every error text
// contains "migration".
Result<MigrationReport> migrate(Connection& conn, const std::filesystem::path& db_path,
                                std::span<const Migration> list,
                                const MigrateOptions& options = {});

// Opens `db_path` with the application's connection settings (creating the
// file and its folder, 0600 inside 0700), applies every migration and closes
// the connection. This runs at build time, before setup opens the pool.
Result<MigrationReport> run_migrations(const std::filesystem::path& db_path,
                                       const MigrateOptions& options = {});

// The version recorded last in the file's ledger (0 when there is none).
DbResult<int64_t> current_schema_version(Connection& conn);

}  // namespace lorvo::db
