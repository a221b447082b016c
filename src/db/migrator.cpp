// The migration runner and its ledger.
#include <openssl/sha.h>

#include <chrono>
#include <map>

#include <fmt/format.h>

#include "db/backup.h"
#include "db/migrations.h"
#include "utils/logging.h"
#include "utils/paths.h"

namespace lorvo::db {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kLogTarget = "desktop_lib::db::migrations";

// IF NOT EXISTS lets migrate run this on every call without touching a ledger that is already
// there.
constexpr std::string_view kCreateLedger = R"sql(CREATE TABLE IF NOT EXISTS _lorvo_migrations (
    version INTEGER PRIMARY KEY,
    description TEXT NOT NULL,
    installed_on INTEGER NOT NULL,
    success INTEGER NOT NULL,
    checksum BLOB NOT NULL,
    execution_time INTEGER NOT NULL
))sql";

constexpr std::string_view kSelectLedger =
    "SELECT version, description, success, checksum FROM _lorvo_migrations ORDER BY version";

// success is the literal 1 because the row is inserted only after the version's SQL has run,
// inside the same transaction.
constexpr std::string_view kInsertLedger =
    "INSERT INTO _lorvo_migrations (version, description, installed_on, success, checksum, "
    "execution_time) "
    "VALUES (?1, ?2, ?3, 1, ?4, ?5)";

struct LedgerRow {
  int64_t version;
  std::string description;
  bool success;
  std::vector<uint8_t> checksum;
};

std::string what_to_do(const fs::path& db_path) {
  return fmt::format(
      "Restore a backup from {} in place of {}, or move {} aside to start with a fresh database.",
      backup::backups_dir_for(db_path).string(), db_path.string(), db_path.string());
}

// Reads the whole ledger or fails: one column that does not decode rejects the file, since a
// skipped row would make its version look pending and run its SQL again.
Result<std::vector<LedgerRow>> read_ledger(Connection& conn, const fs::path& db_path) {
  auto rows = conn.fetch_all(kSelectLedger);
  if (!rows)
    return fail(fmt::format("could not read the migration ledger of {}: {}", db_path.string(),
                            rows.error().to_string()));
  std::vector<LedgerRow> out;
  for (const auto& row : *rows) {
    auto version = row.get<int64_t>("version");
    auto description = row.get<std::string>("description");
    auto success = row.get<bool>("success");
    auto checksum = row.get<Blob>("checksum");
    if (!version || !description || !success || !checksum)
      return fail(fmt::format("the migration ledger of {} is damaged. {}", db_path.string(),
                              what_to_do(db_path)));
    out.push_back({*version, std::move(*description), *success, std::move(checksum->bytes)});
  }
  return out;
}

// Refuses a ledger that this build cannot continue from.
Status check_ledger(const std::vector<LedgerRow>& ledger, std::span<const Migration> list,
                    const fs::path& db_path) {
  std::map<int64_t, const Migration*> known;
  for (const auto& m : list) known[m.version] = &m;
  // Taking the last entry as the newest relies on the list being ascending; an empty list gives 0.
  int64_t newest_known = list.empty() ? 0 : list.back().version;
  for (const auto& row : ledger) {
    if (!row.success)
      return fail(fmt::format("migration {} ({}) did not complete on {}. {}", row.version,
                              row.description, db_path.string(), what_to_do(db_path)));
    auto it = known.find(row.version);
    if (it == known.end()) {
      // With migrations known up to 5, a row for version 7 comes from a newer build. An unknown
      // row below 5 is a gap in this build's list, so the message does not suggest installing a
      // newer version.
      if (row.version > newest_known)
        return fail(
            fmt::format("{} was migrated to version {} by a newer Lorvo; this build knows "
                        "migrations up to {}. Install the newer "
                        "version, or: {}",
                        db_path.string(), row.version, newest_known, what_to_do(db_path)));
      return fail(fmt::format("migration {} ({}) recorded in {} is unknown to this build. {}",
                              row.version, row.description, db_path.string(), what_to_do(db_path)));
    }
    // The checksum covers the exact bytes of the SQL text, so even an edited space or comment in
    // an applied migration refuses the files that recorded it.
    if (row.checksum != migration_checksum(it->second->sql))
      return fail(
          fmt::format("migration {} ({}) was changed after it was applied to {}: its checksum does "
                      "not match. {}",
                      row.version, row.description, db_path.string(), what_to_do(db_path)));
  }
  return {};
}

int64_t now_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Creates the backups folder, then writes a backup whose name carries the UTC time and the version
// being left: for from_version 3 it ends in "-v3" plus the suffix. Any failure is returned, and
// migrate then applies nothing.
Result<fs::path> backup_before_upgrade(const fs::path& db_path, int64_t from_version) {
  fs::path dir = backup::backups_dir_for(db_path);
  if (auto created = system::paths::create_private_dir(dir); !created)
    return fail(
        fmt::format("could not back up {} before migrating it: {}. Free some space or fix the "
                    "folder's permissions, then start again.",
                    db_path.string(), created.error()));
  fs::path target = dir / fmt::format("{}{}-v{}{}", backup::kBackupPrefix, backup::utc_timestamp(),
                                      from_version, backup::kBackupSuffix);
  if (auto written = backup::write_verified_backup(db_path, target); !written)
    return fail(
        fmt::format("could not back up {} before migrating it: {}. Free some space or fix the "
                    "folder's permissions, then start again.",
                    db_path.string(), written.error()));
  return target;
}

// Runs one version in an immediate transaction: its SQL, its ledger row, the before_commit hook,
// then the commit. Each earlier return leaves without committing, so the SQL and the row that
// records it take effect together. A migration's SQL must not contain its own BEGIN or COMMIT,
// which would break that pairing.
Status apply_one(Connection& conn, const Migration& m, const MigrateOptions& options) {
  auto tx = conn.begin_immediate();
  if (!tx) return fail(tx.error().to_string());
  // The steady clock cannot jump while the script runs. execution_time is stored in nanoseconds,
  // while installed_on is wall-clock milliseconds.
  auto started = std::chrono::steady_clock::now();
  if (auto ran = conn.execute_script(m.sql); !ran) return fail(ran.error().to_string());
  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now() - started)
                     .count();
  auto recorded =
      conn.execute(kInsertLedger, {m.version, m.description, now_millis(),
                                   Blob{migration_checksum(m.sql)}, static_cast<int64_t>(elapsed)});
  if (!recorded) return fail(recorded.error().to_string());
  if (options.before_commit) options.before_commit(m.version);
  if (auto committed = tx->commit(); !committed) return fail(committed.error().to_string());
  return {};
}

}  // namespace

std::vector<uint8_t> migration_checksum(std::string_view sql) {
  std::vector<uint8_t> digest(SHA256_DIGEST_LENGTH);
  SHA256(reinterpret_cast<const unsigned char*>(sql.data()), sql.size(), digest.data());
  return digest;
}

DbResult<int64_t> current_schema_version(Connection& conn) {
  auto exists = conn.fetch_optional(
      "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", {kLedgerTable});
  if (!exists) return fail(std::move(exists).error());
  // Asking sqlite_master first turns a file without a ledger into 0; selecting from the absent
  // table would be an error.
  if (!*exists) return int64_t{0};
  // MAX over an empty ledger yields one NULL row, which COALESCE turns into 0.
  auto row = conn.fetch_one("SELECT COALESCE(MAX(version), 0) FROM _lorvo_migrations");
  if (!row) return fail(std::move(row).error());
  return row->get<int64_t>(0);
}

// Checks the ledger against the list before anything is applied, then backs up and applies the
// pending versions one by one. With a list of 1 to 5, a ledger holding 1 and 2, and up_to 4,
// versions 3 and 4 are applied, from_version is 2 and to_version ends at 4. Versions committed
// before a failure stay in the file.
Result<MigrationReport> migrate(Connection& conn, const fs::path& db_path,
                                std::span<const Migration> list, const MigrateOptions& options) {
  if (auto created = conn.execute_script(kCreateLedger); !created)
    return fail(fmt::format("could not create the migration ledger in {}: {}", db_path.string(),
                            created.error().to_string()));
  auto ledger = read_ledger(conn, db_path);
  if (!ledger) return fail(std::move(ledger).error());
  if (auto checked = check_ledger(*ledger, list, db_path); !checked) return fail(checked.error());

  MigrationReport report;
  std::map<int64_t, bool> applied;
  for (const auto& row : *ledger) {
    applied[row.version] = true;
    report.from_version = std::max(report.from_version, row.version);
  }
  std::vector<const Migration*> pending;
  for (const auto& m : list) {
    // Stopping at the first version past up_to relies on the list being ascending.
    if (options.up_to && m.version > *options.up_to) break;
    if (!applied.count(m.version)) pending.push_back(&m);
  }
  report.to_version = report.from_version;
  if (pending.empty()) return report;

  // A ledger without rows, as on a newly created file, has no recorded version to return to, so no
  // backup is made.
  if (!ledger->empty() && options.backup_before_upgrade) {
    auto written = backup_before_upgrade(db_path, report.from_version);
    if (!written)
      return fail(
          fmt::format("migration {} not started: {}", pending.front()->version, written.error()));
    report.backup = *written;
    logging::info(kLogTarget, "backed up {} to {} before migrating", db_path.string(),
                  written->string());
  }
  for (const Migration* m : pending) {
    if (auto done = apply_one(conn, *m, options); !done)
      return fail(fmt::format(
          "migration {} ({}) failed on {}: {}. The database stays at version {}.", m->version,
          m->description, db_path.string(), done.error(), report.to_version));
    // Updated only after the commit, so if the next version fails, the error names the version the
    // file has reached.
    report.applied.push_back(m->version);
    report.to_version = m->version;
  }
  logging::info(kLogTarget, "migrated {} from version {} to {}", db_path.string(),
                report.from_version, report.to_version);
  return report;
}

// A bare file name has no parent path and skips the folder step. Failures before migrate mention
// "migration" themselves, to keep the promise about error texts.
Result<MigrationReport> run_migrations(const fs::path& db_path, const MigrateOptions& options) {
  if (db_path.has_parent_path()) {
    if (auto created = system::paths::create_private_dir(db_path.parent_path()); !created)
      return fail(fmt::format("database migration not started: cannot create {}: {}",
                              db_path.parent_path().string(), created.error()));
  }
  auto conn = Connection::open(db_path, application_connection_options());
  if (!conn)
    return fail(fmt::format("database migration not started: cannot open {}: {}", db_path.string(),
                            conn.error().to_string()));
  return migrate(**conn, db_path, migrations(), options);
}

}  // namespace lorvo::db
