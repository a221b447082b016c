// The health guard on real files: what it does for each state the database
// folder can be in, and above all what it never does (touch a file it could
// not read, delete a database, prune the newest backup).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <fstream>

#include "db/backup.h"
#include "db/child_process.h"
#include "db/health.h"
#include "db/integrity.h"
#include "db/migrations.h"
#include "db/restore_notice.h"
#include "db/test_db.h"
#include "state/database.h"
#include "support/fake_app.h"
#include "utils/paths.h"

namespace lorvo::db {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// The short durations keep tests that run into a lock brief. Tests that need a fixed time copy
// this and set clock on the copy.
const health::GuardOptions kQuick{3, std::chrono::milliseconds(1), std::chrono::milliseconds(50)};

// A database folder as the guard finds it.
struct Folder {
  // Must stay the first member: the initializers of db and backups read it, and members are
  // initialized in the order of their declaration.
  TempDir dir;
  fs::path db = dir / "lorvo.db";
  fs::path backups = dir / "backups";

  // A non-empty sub moves both the database and its backups one folder down; an empty one keeps
  // the defaults above.
  explicit Folder(const std::string& sub = "") {
    if (!sub.empty()) {
      fs::create_directories(dir / sub);
      db = dir / sub / "lorvo.db";
      backups = dir / sub / "backups";
    }
  }

  // A sound database whose one row says `marker`.
  void make_sound(const fs::path& path, const std::string& marker) const {
    // Safe to repeat on one file, since the old row is deleted before the new one goes in. The
    // marker is pasted into the SQL as it is, so it must not contain a single quote.
    testing::exec(path,
                  "CREATE TABLE IF NOT EXISTS marker (v TEXT); DELETE FROM marker; INSERT INTO "
                  "marker VALUES ('" +
                      marker + "');");
  }
  // The marker tells later which backup was restored. The default age of three hours lies past the
  // guard's one-hour limit, so such a backup does not hold off a new one. Ageing comes last
  // because writing the file would set its time to the present again.
  void make_backup(const std::string& stamp, const std::string& marker,
                   std::chrono::hours age = 3h) const {
    fs::create_directories(backups);
    fs::path p = backups / ("lorvo-" + stamp + ".db");
    make_sound(p, marker);
    age_file(p, age);
  }
  void make_damaged_backup(const std::string& stamp) const {
    fs::create_directories(backups);
    // A full 4096 bytes, but without the SQLite header, so the file has the name and size of a
    // backup and still fails the integrity check.
    testing::write_bytes(backups / ("lorvo-" + stamp + ".db"), std::string(4096, 'z'));
    age_file(backups / ("lorvo-" + stamp + ".db"), 2h);
  }
  // Sets access and modification time alike, in whole seconds counted back from the real clock,
  // not from a clock given in the guard's options.
  static void age_file(const fs::path& p, std::chrono::hours age) {
    auto when = std::chrono::system_clock::now() - age;
    timeval times[2];
    times[0].tv_sec = times[1].tv_sec = std::chrono::system_clock::to_time_t(when);
    times[0].tv_usec = times[1].tv_usec = 0;
    ::utimes(p.c_str(), times);
  }
  std::string marker_of(const fs::path& path) const {
    auto conn = testing::open_raw(path, false);
    auto row = conn->fetch_one("SELECT v FROM marker");
    // A failed read comes back as the error text in parentheses, so a comparison with the expected
    // marker fails with the reason in its output instead of dereferencing an empty row.
    return row ? *row->get<std::string>(0) : "(" + row.error().to_string() + ")";
  }
  // The health log's messages, without their time stamps.
  std::vector<std::string> health_log() const {
    std::vector<std::string> out;
    std::ifstream in(db.parent_path() / "db_health.log");
    for (std::string line; std::getline(in, line);) {
      // The message starts two characters after the first "] ", the end of the time stamp. A line
      // without one is kept whole, so an unexpected format shows up in the comparison.
      auto cut = line.find("] ");
      out.push_back(cut == std::string::npos ? line : line.substr(cut + 2));
    }
    return out;
  }
  std::vector<std::string> backup_names() const {
    std::vector<std::string> out;
    for (auto& p : backup::list_backups(backups)) out.push_back(p.filename().string());
    return out;
  }
  // Matches by prefix, so the -wal and -shm files that moved along with an archive are returned
  // too. Callers that want only the database file have to filter them or create none. Sorting is
  // needed because directory iteration has no fixed order.
  std::vector<fs::path> archives() const {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(db.parent_path()))
      if (e.path().filename().string().rfind("lorvo.db.corrupt.", 0) == 0) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Walks the whole temporary folder, so a stray log, backup folder or temporary file shows up as
  // well.
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir.path()))
      out.push_back(fs::relative(e.path(), dir.path()));
    std::sort(out.begin(), out.end());
    return out;
  }
};

std::string not_a_database() {
  return std::string("this is not an SQLite file at all\n") + std::string(8192, '\x7f');
}

// A file with a sound header whose table pages are overwritten.
void damage_pages(const fs::path& path) {
  // 400 rows of 200 digits come to about 80,000 bytes, enough to spread the table over many pages.
  testing::exec(path,
                "CREATE TABLE big (v TEXT); WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + "
                "1 FROM c WHERE x < "
                "400) INSERT INTO big SELECT printf('%0200d', x) FROM c;");
  std::string bytes = testing::read_bytes(path);
  // Makes sure that the bytes overwritten below lie inside the file. A failure here returns from
  // this helper only; the calling test goes on.
  ASSERT_GT(bytes.size(), 4096u * 6);
  // Overwrites bytes 12288 to 20479. The header in the first 100 bytes stays whole, so the file
  // still looks like a database and the damage is found only by reading its pages.
  for (size_t i = 4096 * 3; i < 4096 * 5; ++i) bytes[i] = static_cast<char>(0xA5);
  testing::write_bytes(path, bytes);
}

TEST(HealthGuard, missing_file_leaves_the_folder_untouched) {
  Folder f;
  health::ensure_healthy_database(f.db, kQuick);
  EXPECT_TRUE(f.entries().empty());
}

TEST(HealthGuard, sound_file_without_backups_gets_a_verified_private_backup) {
  Folder f;
  f.make_sound(f.db, "live");
  health::ensure_healthy_database(f.db, kQuick);
  auto names = f.backup_names();
  ASSERT_EQ(names.size(), 1u);
  fs::path written = f.backups / names[0];
  EXPECT_EQ(f.marker_of(written), "live");
  EXPECT_TRUE(probe_integrity(written).ok());
  EXPECT_EQ(f.health_log(), (std::vector<std::string>{"backup written: " + written.string()}));
  EXPECT_EQ(testing::file_mode(written), 0600u);
  EXPECT_EQ(testing::file_mode(f.backups), 0700u);
  EXPECT_EQ(testing::file_mode(f.dir / "db_health.log"), 0600u);
  EXPECT_EQ(f.marker_of(f.db), "live");
}

TEST(HealthGuard, backs_up_only_when_the_newest_backup_is_an_hour_old) {
  struct Case {
    std::chrono::hours age;
    size_t backups_after;
  };
  // A backup made just now leaves the count at 1; one two hours old is joined by a second.
  for (Case c : {Case{0h, 1}, Case{2h, 2}}) {
    Folder f;
    f.make_sound(f.db, "live");
    f.make_backup("20240101-000000", "old", c.age);
    health::ensure_healthy_database(f.db, kQuick);
    EXPECT_EQ(f.backup_names().size(), c.backups_after) << c.age.count() << "h";
  }
}

TEST(HealthGuard, sixth_backup_prunes_the_oldest_by_name_and_ignores_other_files) {
  Folder f;
  f.make_sound(f.db, "live");
  // Five backups are already the full number kept, so the one the guard adds makes six and one has
  // to go. Its name carries today's date and sorts after these.
  for (int day = 1; day <= 5; ++day)
    f.make_backup("2024010" + std::to_string(day) + "-120000", "old");
  // By modification time the first is the newest; names decide.
  Folder::age_file(f.backups / "lorvo-20240101-120000.db", 2h);
  // Three near misses of the backup name: no match at all, the right beginning with the wrong
  // ending, and the right ending with the wrong beginning. None may be counted or pruned.
  testing::write_bytes(f.backups / "notes.txt", "keep");
  testing::write_bytes(f.backups / "lorvo-20230101-000000.bak", "keep");
  testing::write_bytes(f.backups / "backup-lorvo.db", "keep");
  health::ensure_healthy_database(f.db, kQuick);
  auto names = f.backup_names();
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(names[0], "lorvo-20240102-120000.db");
  EXPECT_TRUE(fs::exists(f.backups / "notes.txt"));
  EXPECT_TRUE(fs::exists(f.backups / "lorvo-20230101-000000.bak"));
  EXPECT_TRUE(fs::exists(f.backups / "backup-lorvo.db"));
}

TEST(HealthGuard, backup_written_after_the_clock_went_back_is_never_the_one_pruned) {
  Folder f;
  f.make_sound(f.db, "live");
  // Names dated 2999 sort after the one written today, so going by name alone the new backup would
  // be the oldest and would be deleted at once. Instead 29990101 goes and 29990102 becomes the
  // second entry.
  for (int i = 1; i <= 5; ++i) f.make_backup("2999010" + std::to_string(i) + "-000000", "future");
  health::ensure_healthy_database(f.db, kQuick);
  auto names = f.backup_names();
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(f.marker_of(f.backups / names[0]), "live") << "the new backup sorts first and stays";
  EXPECT_EQ(names[1], "lorvo-29990102-000000.db");
}

struct HealCase {
  std::string name;
  bool damaged_pages;                 // else not a database at all
  std::vector<std::string> backups;   // "sound:STAMP" or "damaged:STAMP"
  std::string restored_marker;        // empty: no file afterwards
  std::vector<std::string> log_tail;  // after the archive line
};

class HealthGuardHeal : public ::testing::TestWithParam<HealCase> {};

// Builds the damaged file and its backups, runs the guard once, then checks the archive, the
// health log, the restored file and the backup folder in turn. What the guard must preserve is
// recorded before it runs.
TEST_P(HealthGuardHeal,
       archives_the_damaged_file_with_its_log_and_restores_the_newest_sound_backup) {
  const auto& c = GetParam();
  Folder f;
  if (c.damaged_pages) {
    damage_pages(f.db);
  } else {
    testing::write_bytes(f.db, not_a_database());
    testing::write_bytes(f.db.string() + "-wal", "wal bytes");
    testing::write_bytes(f.db.string() + "-shm", "shm bytes");
  }
  std::string original = testing::read_bytes(f.db);
  for (const auto& b : c.backups) {
    // Splits an entry such as "sound:20240101-000000" at the colon. The stamp serves as both file
    // name and marker, so restored_marker names the backup that must have been used.
    auto colon = b.find(':');
    if (b.substr(0, colon) == "sound")
      f.make_backup(b.substr(colon + 1), b.substr(colon + 1));
    else
      f.make_damaged_backup(b.substr(colon + 1));
  }
  auto backups_before = f.backup_names();
  testing::LogCapture log("desktop_lib::db::health");

  health::ensure_healthy_database(f.db, kQuick);

  std::vector<fs::path> archive_files;
  // Drops the side files, leaving the one archived database whose name the expected log lines are
  // built from.
  for (auto& a : f.archives()) {
    std::string name = a.string();
    bool side = name.size() > 4 && (name.ends_with("-wal") || name.ends_with("-shm"));
    if (!side) archive_files.push_back(a);
  }
  ASSERT_EQ(archive_files.size(), 1u);
  const fs::path& archive = archive_files[0];
  // Compared inside EXPECT_TRUE, since EXPECT_EQ would print thousands of raw bytes on failure.
  EXPECT_TRUE(testing::read_bytes(archive) == original) << "the damaged file is kept whole";
  if (!c.damaged_pages) {
    EXPECT_EQ(testing::read_bytes(archive.string() + "-wal"), "wal bytes");
    // The shared-memory index holds nothing durable (SQLite rebuilds it when
    // it reads the file); it moves with the archive all the same.
    EXPECT_TRUE(fs::exists(archive.string() + "-shm"));
  }
  // Side files left here would be taken as belonging to the restored database. The check has to
  // come before marker_of opens the file, because a connection may create them itself.
  EXPECT_FALSE(fs::exists(f.db.string() + "-wal"));
  EXPECT_FALSE(fs::exists(f.db.string() + "-shm"));

  std::vector<std::string> expected_log = {"INTEGRITY CHECK FAILED \u2014 attempting auto-heal",
                                           "corrupt DB archived to " + archive.string()};
  for (auto line : c.log_tail) {
    // The temporary path is not known when the cases are listed, so the nine characters of
    // {backups} are replaced here.
    if (auto at = line.find("{backups}"); at != std::string::npos)
      line.replace(at, 9, f.backups.string());
    expected_log.push_back(line);
  }
  EXPECT_EQ(f.health_log(), expected_log);
  // The length is in bytes: the text has 45 characters, and the dash takes three bytes in UTF-8.
  EXPECT_EQ(std::string("INTEGRITY CHECK FAILED \u2014 attempting auto-heal").size(), 47u);

  if (c.restored_marker.empty()) {
    EXPECT_FALSE(fs::exists(f.db));
  } else {
    EXPECT_EQ(f.marker_of(f.db), c.restored_marker);
    EXPECT_EQ(testing::file_mode(f.db), 0600u);
  }
  EXPECT_EQ(f.backup_names(), backups_before)
      << "a healing start neither writes nor prunes backups";
  for (const auto& b : c.backups) {
    // Only damaged entries must be reported as skipped; substr(8) cuts off "damaged:" and leaves
    // the stamp. In each case the damaged backups are newer than the sound one or there is no
    // sound one, so the guard has to pass them all.
    if (b.rfind("damaged:", 0) != 0) continue;
    EXPECT_TRUE(log.contains("Skipping corrupt backup " +
                             (f.backups / ("lorvo-" + b.substr(8) + ".db")).string()));
  }
}

// Covers the newest backup being sound, the newest being damaged with a sound older one, all being
// damaged, and none existing. The case names go to gtest unchanged, so they may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, HealthGuardHeal,
    ::testing::Values(
        HealCase{"not_a_database_newest_backup_restored",
                 false,
                 {"sound:20240101-000000", "sound:20240102-000000"},
                 "20240102-000000",
                 {"auto-healed: restored from backup {backups}/lorvo-20240102-000000.db"}},
        HealCase{"damaged_pages_newest_backup_damaged_older_used",
                 true,
                 {"sound:20240101-000000", "damaged:20240102-000000"},
                 "20240101-000000",
                 {"auto-healed: restored from backup {backups}/lorvo-20240101-000000.db"}},
        HealCase{"all_backups_damaged_fresh_start",
                 false,
                 {"damaged:20240101-000000", "damaged:20240102-000000"},
                 "",
                 {"no valid backup; starting with a fresh database"}},
        HealCase{"no_backups_fresh_start",
                 true,
                 {},
                 "",
                 {"no valid backup; starting with a fresh database"}}),
    [](const auto& info) { return info.param.name; });

// A file SQLite would call a sound empty database, or no database at all,
// where the history used to be: the newest sound backup comes back, with the
// same three health-log lines as for any damage, and the main window is left
// a record of it.
TEST(HealthGuard, empty_or_headerless_file_is_healed_from_the_newest_sound_backup) {
  struct Case {
    const char* name;
    // A std::string keeps its length, so the 8192 zero bytes of the last case survive; a C string
    // would end at the first of them.
    std::string bytes;
  } cases[] = {
      {"zero bytes", ""},
      {"shorter than a header", "SQLite"},
      {"text without a header", std::string(600, 'a')},
      {"zeroed header", std::string(8192, '\0')},
  };
  for (const auto& c : cases) {
    Folder f;
    f.make_backup("20240101-000000", "older");
    f.make_backup("20240102-030405", "newest");
    testing::write_bytes(f.db, c.bytes);
    health::ensure_healthy_database(f.db, kQuick);
    auto archives = f.archives();
    ASSERT_EQ(archives.size(), 1u) << c.name;
    EXPECT_TRUE(testing::read_bytes(archives[0]) == c.bytes) << c.name;
    EXPECT_EQ(f.marker_of(f.db), "newest") << c.name;
    EXPECT_EQ(f.health_log(),
              (std::vector<std::string>{"INTEGRITY CHECK FAILED \u2014 attempting auto-heal",
                                        "corrupt DB archived to " + archives[0].string(),
                                        "auto-healed: restored from backup " +
                                            (f.backups / "lorvo-20240102-030405.db").string()}))
        << c.name;
    auto notice = restore_notice::take_notice(f.db);
    ASSERT_TRUE(notice) << c.name;
    EXPECT_EQ(notice->archive_path, archives[0].string());
    EXPECT_EQ(notice->backup_path, (f.backups / "lorvo-20240102-030405.db").string());
    // The time comes from the stamp in the backup's name, not from the file's modification time,
    // which make_backup set to three hours ago. The stamp 20240102-030405 read as UTC gives
    // 1704164645 seconds.
    EXPECT_EQ(notice->backup_taken_at_ms, int64_t{1704164645} * 1000) << "2024-01-02 03:04:05 UTC";
    EXPECT_FALSE(restore_notice::take_notice(f.db)) << "the record is handed out once";
  }
}

TEST(HealthGuard, empty_file_without_a_backup_starts_like_a_first_start) {
  Folder f;
  testing::write_bytes(f.db, "");
  // With no backup to bring back, an empty file stays where it is and nothing is logged. A damaged
  // file with content is treated differently: it is archived even when there is no backup.
  health::ensure_healthy_database(f.db, kQuick);
  EXPECT_TRUE(fs::exists(f.db));
  EXPECT_EQ(fs::file_size(f.db), 0u);
  EXPECT_TRUE(f.archives().empty());
  EXPECT_TRUE(f.backup_names().empty()) << "there is nothing to back up";
  EXPECT_TRUE(f.health_log().empty());
  EXPECT_FALSE(restore_notice::take_notice(f.db));
}

TEST(HealthGuard, a_start_that_heals_from_damage_records_the_restore_and_a_fresh_start_does_not) {
  Folder restored;
  restored.make_backup("20240101-000000", "b");
  testing::write_bytes(restored.db, not_a_database());
  health::ensure_healthy_database(restored.db, kQuick);
  EXPECT_TRUE(restore_notice::take_notice(restored.db));
  EXPECT_FALSE(fs::exists(restore_notice::notice_path_for(restored.db))) << "taken, so gone";

  Folder fresh;
  testing::write_bytes(fresh.db, not_a_database());
  health::ensure_healthy_database(fresh.db, kQuick);
  // The damaged file was archived here too, but nothing was restored, so there is no record to
  // show.
  EXPECT_FALSE(restore_notice::take_notice(fresh.db));
}

// Hourly backups of a database that lost its rows never push out the last
// backup that still holds them.
TEST(HealthGuard, backups_of_an_empty_database_never_prune_the_last_backup_with_rows) {
  Folder f;
  for (int day = 1; day <= 5; ++day)
    f.make_backup("2024010" + std::to_string(day) + "-120000", "rows " + std::to_string(day));
  testing::exec(f.db, "CREATE TABLE marker (v TEXT)");  // the schema, no rows
  auto options = kQuick;
  auto start = std::chrono::system_clock::from_time_t(1704585600);  // 2024-01-07
  // The first four runs push out the backups of days 1 to 4, one each. From the fifth run on, day
  // 5 is the oldest by name but the last with rows, so a backup without rows has to go in its
  // place.
  for (int hour = 0; hour < 8; ++hour) {
    auto now = start + std::chrono::hours(hour);
    // Captured by value, so each run has its own fixed hour. The clock also names the backup,
    // which keeps the eight names distinct.
    options.clock = [now] { return now; };
    // Each earlier backup is older than an hour by this clock.
    for (auto& b : backup::list_backups(f.backups)) Folder::age_file(b, std::chrono::hours(200));
    health::ensure_healthy_database(f.db, options);
  }
  auto names = f.backup_names();
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(names[0], "lorvo-20240105-120000.db") << "the last backup with rows stays";
  EXPECT_EQ(f.marker_of(f.backups / names[0]), "rows 5");
  // holds_rows returns an optional, and an empty one does not equal false, so a backup that cannot
  // be read fails here as well.
  for (size_t i = 1; i < names.size(); ++i)
    EXPECT_EQ(backup::holds_rows(f.backups / names[i]), false) << names[i];
}

TEST(Backups, holds_rows_looks_past_the_migration_ledger) {
  TempDir dir;
  ASSERT_TRUE(run_migrations(dir / "fresh.db"));
  // Migrating writes rows into the ledger table, so a plain search for any row would call a fresh
  // database used. The three results are true, false and, for a file that cannot be examined,
  // nullopt.
  EXPECT_EQ(backup::holds_rows(dir / "fresh.db"), false);
  ASSERT_TRUE(run_migrations(dir / "used.db"));
  testing::exec(dir / "used.db",
                "INSERT INTO transcriptions (id, transcript, timestamp) VALUES ('a', 'b', 1)");
  EXPECT_EQ(backup::holds_rows(dir / "used.db"), true);
  EXPECT_EQ(backup::holds_rows(dir / "missing.db"), std::nullopt);
}

// Files the guard cannot read right now are left exactly as they are.
void expect_untouched(const Folder& f, const std::string& bytes) {
  EXPECT_TRUE(testing::read_bytes(f.db) == bytes) << "the database file changed";
  EXPECT_TRUE(f.archives().empty());
  EXPECT_TRUE(f.backup_names().empty());
}

TEST(HealthGuard, locked_file_is_left_untouched) {
  Folder f;
  f.make_sound(f.db, "live");
  auto locker = testing::open_raw(f.db, false);
  // The journal mode matters: in write-ahead mode an exclusive transaction still lets others read,
  // while in DELETE mode it shuts readers out too. The open insert is never committed.
  ASSERT_TRUE(locker->execute_script(
      "PRAGMA journal_mode = DELETE; BEGIN EXCLUSIVE; INSERT INTO marker VALUES ('x');"));
  std::string bytes = testing::read_bytes(f.db);
  testing::LogCapture log("desktop_lib::db::health");
  health::ensure_healthy_database(f.db, kQuick);
  expect_untouched(f, bytes);
  EXPECT_TRUE(log.contains(
      "quick_check could not open DB: error returned from database: (code: 5) database is locked"));
  ASSERT_FALSE(f.health_log().empty());
  EXPECT_NE(f.health_log().back().find("the database was left untouched"), std::string::npos);
}

TEST(HealthGuard, unreadable_file_is_left_untouched) {
  Folder f;
  testing::write_bytes(f.db, not_a_database());  // would be healed if it could be read
  ::chmod(f.db.c_str(), 0600);
  ::chmod(f.dir.path().c_str(), 0755);
  // The child runs as another user, who can enter the folder but not read the file with mode 0600.
  // The content is not a database, so a guard that took a refused read for damage would archive
  // it.
  testing::ChildProcess guard({LORVO_DB_FAULT_CHILD, "guard-as-nobody", f.db.string()});
  EXPECT_EQ(guard.read_line(), "done");
  EXPECT_EQ(guard.wait(), 0);
  expect_untouched(f, not_a_database());
}

TEST(HealthGuard, file_held_by_another_instance_is_left_untouched) {
  Folder f;
  testing::write_bytes(f.db, not_a_database());
  testing::ChildProcess other({LORVO_DB_FAULT_CHILD, "hold-lock", f.db.string()});
  // The guard may start only once the child holds the lock. As the content would otherwise be
  // healed, an unchanged file shows that the lock alone stopped the guard.
  ASSERT_EQ(other.read_line(), "held");
  testing::LogCapture log("desktop_lib::db::health");
  health::ensure_healthy_database(f.db, kQuick);
  expect_untouched(f, not_a_database());
  EXPECT_TRUE(log.contains("is in use by another instance"));
}

// A write-ahead log that cannot follow the archive would be replayed into the
// restored file; the guard puts everything back instead.
TEST(HealthGuard, damaged_file_whose_log_cannot_follow_the_archive_stays_in_place) {
  Folder f;
  f.make_backup("20240101-000000", "backup");
  testing::write_bytes(f.db, not_a_database());
  testing::write_bytes(f.db.string() + "-wal", "wal bytes");
  auto options = kQuick;
  auto fixed = std::chrono::system_clock::from_time_t(1700000000);
  options.clock = [fixed] { return fixed; };
  fs::path archive = f.dir / ("lorvo.db.corrupt." + backup::utc_timestamp(fixed));
  // The fixed clock makes the archive's name predictable. A folder with something in it now
  // occupies the name the log would move to, and a file cannot be renamed over a folder, so the
  // move fails after the archive name is chosen.
  fs::create_directories(archive.string() + "-wal/occupied");
  health::ensure_healthy_database(f.db, options);
  // A sound backup is at hand, so these checks also show that it was not restored over the damaged
  // file.
  EXPECT_TRUE(testing::read_bytes(f.db) == not_a_database());
  EXPECT_EQ(testing::read_bytes(f.db.string() + "-wal"), "wal bytes");
  EXPECT_FALSE(fs::exists(archive));
  ASSERT_FALSE(f.health_log().empty());
  EXPECT_NE(f.health_log().back().find("the damaged database was left in place"), std::string::npos)
      << f.health_log().back();
}

TEST(HealthGuard, path_with_a_quote_is_backed_up_and_healed) {
  // A quote in the path would end a string early in any SQL that contains the path unescaped. The
  // first run checks writing the backup, the second restoring from it.
  Folder f("it's a 'folder'");
  f.make_sound(f.db, "quoted");
  health::ensure_healthy_database(f.db, kQuick);
  ASSERT_EQ(f.backup_names().size(), 1u);
  EXPECT_EQ(f.marker_of(f.backups / f.backup_names()[0]), "quoted");
  testing::write_bytes(f.db, not_a_database());
  health::ensure_healthy_database(f.db, kQuick);
  EXPECT_EQ(f.marker_of(f.db), "quoted");
}

TEST(HealthGuard, backup_name_already_taken_is_reported_and_the_other_file_kept) {
  Folder f;
  f.make_sound(f.db, "live");
  auto options = kQuick;
  auto fixed = std::chrono::system_clock::now();
  options.clock = [fixed] { return fixed; };
  fs::create_directories(f.backups);
  // Takes the very name that the fixed clock will give the new backup.
  fs::path taken = f.backups / ("lorvo-" + backup::utc_timestamp(fixed) + ".db");
  testing::write_bytes(taken, "someone else's file");
  // At two hours old the file does not count as a recent backup, so the run goes on until it meets
  // the taken name.
  Folder::age_file(taken, 2h);
  health::write_rolling_backup(f.db, options);
  EXPECT_EQ(f.backup_names().size(), 1u);
  EXPECT_EQ(testing::read_bytes(taken), "someone else's file");
  EXPECT_EQ(f.health_log(),
            (std::vector<std::string>{"backup skipped: " + taken.string() + " already exists"}));
  std::vector<std::string> leftovers;
  // Lists the folder directly, because list_backups would leave out a temporary file with a
  // different name.
  for (auto& e : fs::directory_iterator(f.backups)) leftovers.push_back(e.path().filename());
  EXPECT_EQ(leftovers.size(), 1u) << "no temporary file is left behind";
}

TEST(HealthGuard, backup_is_named_by_the_utc_clock) {
  Folder f;
  f.make_sound(f.db, "live");
  auto options = kQuick;
  // On a machine outside UTC a name built from local time would differ from the expected one.
  options.clock = [] {
    return std::chrono::system_clock::from_time_t(1700000000);
  };  // 2023-11-14 22:13:20 UTC
  health::ensure_healthy_database(f.db, options);
  EXPECT_EQ(f.backup_names(), (std::vector<std::string>{"lorvo-20231114-221320.db"}));
}

TEST(HealthGuard, resolves_the_same_file_as_the_paths_module) {
  framework::AppContext context;
  auto resolved = health::resolve_db_path(context);
  auto from_paths = system::paths::database_path();
  ASSERT_TRUE(resolved && from_paths);
  EXPECT_EQ(*resolved, *from_paths);
  EXPECT_EQ(resolved->filename(), "lorvo.db");
}

// ---- the exit checkpoint ----------------------------------------------------

TEST(ExitCheckpoint, truncates_the_log_and_closes_the_pool) {
  TempDir dir;
  ASSERT_TRUE(run_migrations(dir / "lorvo.db"));
  testing::FakeApp app;
  auto database = state::open_database(PoolOptions::for_file(dir / "lorvo.db"));
  ASSERT_TRUE(database);
  app.state().manage(*database);
  // Keeps a handle of its own, so the pool can still be asked whether it is closed after the exit
  // step has run.
  auto pool = (*database)->pool();
  ASSERT_TRUE(
      pool->execute("INSERT INTO transcriptions (id, transcript, timestamp) VALUES ('a', 'b', 1)"));
  // Shows that the log holds data beforehand; without this, finding it empty at the end would
  // prove nothing.
  ASSERT_GT(fs::file_size(dir.path().string() + "/lorvo.db-wal"), 0u);
  testing::LogCapture log("desktop_lib::db::health");
  EXPECT_EQ(health::checkpoint_on_exit(app), health::CheckpointOutcome::kCompleted);
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"WAL checkpointed on exit"}));
  EXPECT_TRUE(pool->is_closed());
  std::error_code ec;
  // The error_code form reports a missing file through ec instead of throwing, and the check below
  // accepts that as well as a size of zero.
  auto wal_size = fs::file_size(dir.path().string() + "/lorvo.db-wal", ec);
  EXPECT_TRUE(ec || wal_size == 0) << "the log is truncated (or gone with the last connection)";
  // The main file alone now holds the row.
  TempDir copy;
  // Copies the main file without its log, so a row still waiting in the log would be missing from
  // the count.
  fs::copy_file(dir / "lorvo.db", copy / "lorvo.db");
  auto conn = testing::open_raw(copy / "lorvo.db", false);
  EXPECT_EQ(*conn->fetch_one("SELECT COUNT(*) FROM transcriptions")->get<int64_t>(0), 1);
}

TEST(ExitCheckpoint, reports_a_checkpoint_that_could_not_complete) {
  TempDir dir;
  ASSERT_TRUE(run_migrations(dir / "lorvo.db"));
  auto options = PoolOptions::for_file(dir / "lorvo.db");
  // The checkpoint gives up on the reader after 20 ms, which keeps the test short.
  options.connection.busy_timeout = 20ms;
  auto pool = *Pool::open(options);
  ASSERT_TRUE(
      pool->execute("INSERT INTO transcriptions (id, transcript, timestamp) VALUES ('a', 'b', 1)"));
  // A reader outside the pool keeps its snapshot open.
  auto reader = testing::open_raw(dir / "lorvo.db", false);
  ASSERT_TRUE(reader->execute("BEGIN"));
  // BEGIN alone takes no snapshot; the first read does. The insert that follows is newer than this
  // snapshot, so the log cannot be fully checkpointed and truncated while the reader stays open.
  ASSERT_TRUE(reader->fetch_one("SELECT COUNT(*) FROM transcriptions"));
  ASSERT_TRUE(
      pool->execute("INSERT INTO transcriptions (id, transcript, timestamp) VALUES ('c', 'd', 2)"));
  testing::LogCapture log("desktop_lib::db::health");
  EXPECT_EQ(health::checkpoint_pool(*pool), health::CheckpointOutcome::kBusy);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, logging::Level::kWarn);
  EXPECT_EQ(log.lines()[0].message.rfind("Exit checkpoint did not complete", 0), 0u);
}

TEST(ExitCheckpoint, does_nothing_before_the_database_is_registered) {
  // Nothing has been registered in this app's state, as happens when the program ends before its
  // database was opened.
  testing::FakeApp app;
  EXPECT_EQ(health::checkpoint_on_exit(app), health::CheckpointOutcome::kNoDatabase);
}

}  // namespace
}  // namespace lorvo::db
