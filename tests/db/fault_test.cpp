// Faults on real files with real processes: a writer killed with SIGKILL at
// random moments, and a migration killed inside a version's transaction.
// Committed data must survive and the file must stay sound every time.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <thread>

#include "app/startup_failure.h"
#include "db/backup.h"
#include "db/child_process.h"
#include "db/health.h"
#include "db/integrity.h"
#include "db/migrations.h"
#include "db/test_db.h"

namespace lorvo::db {
namespace {
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

// Each round starts a writer on the same file, kills it after up to 8 ms and compares the file
// with the highest row number reported. The file is never reset, so damage from one round would
// show in a later one.
TEST(Faults, killed_writer_never_loses_a_committed_row) {
  TempDir dir;
  auto path = dir / "lorvo.db";
  ASSERT_TRUE(run_migrations(path));
  std::mt19937 random(20240601);
  int64_t committed = 0;
  constexpr int kRounds = 120;
  for (int round = 0; round < kRounds; ++round) {
    {
      ChildProcess writer({LORVO_DB_FAULT_CHILD, "writer", path.string()});
      // This line shows that the writer is up, so the delay counts from its first report. It is a
      // number or a text beginning with "error"; the text must be caught before stoll, which
      // throws on it.
      auto first = writer.read_line();
      ASSERT_TRUE(first) << "round " << round;
      ASSERT_EQ(first->rfind("error", 0), std::string::npos) << *first;
      committed = std::stoll(*first);
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 8000));
      writer.kill_hard();
      // Reports printed before the kill can still be waiting in the pipe. They raise the mark:
      // with a first line of 40 and drained lines ending at 57, committed becomes 57.
      for (const auto& line : writer.drain_lines())
        committed = std::max<int64_t>(committed, std::stoll(line));
    }
    auto probe = probe_integrity(path);
    ASSERT_TRUE(probe.ok()) << "round " << round << ": " << probe.detail;
    auto conn = testing::open_raw(path, false);
    // The casts compare ids as numbers, since as text '9' would sort after '10'. COALESCE turns
    // the null of MAX or SUM over no rows into 0.
    auto row = conn->fetch_one(
        "SELECT COUNT(*) AS n, COALESCE(MAX(CAST(id AS INTEGER)), 0) AS top,"
        " (SELECT COALESCE(SUM(words_total), 0) FROM user_profiles) AS counter,"
        " (SELECT COUNT(*) FROM transcriptions WHERE CAST(id AS INTEGER) <= ?1) AS reported"
        " FROM transcriptions",
        {committed});
    ASSERT_TRUE(row) << row.error().to_string();
    int64_t n = *row->get<int64_t>("n");
    // A kill can fall between a commit and its report, so the file may be ahead of the reports but
    // not behind. With 57 reported and rows 1 to 60 stored, reported is 57 while top and n are
    // both 60.
    ASSERT_EQ(*row->get<int64_t>("reported"), committed)
        << "round " << round << ": a reported commit is missing";
    ASSERT_GE(*row->get<int64_t>("top"), committed);
    ASSERT_EQ(*row->get<int64_t>("top"), n) << "ids are dense: no commit was torn";
    ASSERT_EQ(*row->get<int64_t>("counter"), n) << "both writes of a transaction landed together";
  }
  EXPECT_GT(committed, kRounds);
}

// A crash that leaves the database file truncated to nothing: the next start
// must bring back the history from the newest backup instead of building an
// empty schema over the file, and later hourly backups must not push that
// history out.
TEST(Faults, truncated_database_comes_back_from_its_backup) {
  TempDir dir;
  auto path = dir / "lorvo.db";
  ASSERT_TRUE(run_migrations(path));
  testing::exec(
      path,
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
      "INSERT INTO transcriptions (id, transcript, timestamp) SELECT i, 'words', i FROM n");
  health::GuardOptions options{3, std::chrono::milliseconds(1), std::chrono::milliseconds(200)};
  health::ensure_healthy_database(path, options);  // the hourly backup
  ASSERT_EQ(backup::list_backups(dir / "backups").size(), 1u);

  // SQLite takes a file of zero bytes for a valid empty database, so run_migrations alone would
  // succeed here without the history. The guard therefore has to run first.
  ASSERT_EQ(::truncate(path.c_str(), 0), 0);

  health::ensure_healthy_database(path, options);
  ASSERT_TRUE(run_migrations(path));
  auto count = [&] {
    auto conn = testing::open_raw(path, false);
    return *conn->fetch_one("SELECT COUNT(*) FROM transcriptions")->get<int64_t>(0);
  };
  EXPECT_EQ(count(), 200);
  auto log = testing::read_bytes(dir / "db_health.log");
  EXPECT_NE(log.find("auto-healed: restored from backup"), std::string::npos) << log;
}

// Start-up failures on the file system name the cause and its remedy;
// deleting the database is advised only for a schema problem.
TEST(Faults, database_that_cannot_be_opened_is_explained_by_its_cause) {
  struct Case {
    const char* name;
    std::function<std::filesystem::path(const TempDir&)> arrange;
    // Set where the failure depends on permission bits, which do not hold back a test run as root;
    // a child process then makes the attempt.
    bool as_nobody;
    std::vector<std::string> expected;  // lines that must be there
  };
  const Case cases[] = {
      {"a folder where the file belongs",
       [](const TempDir& d) {
         std::filesystem::create_directories(d / "config" / "lorvo.db");
         return d / "config" / "lorvo.db";
       },
       false,
       {"[startup] Reason: Is a directory",
        "[startup] " + (std::string("{dir}") + "/config/lorvo.db is a folder where the database "
                                               "file belongs.")}},
      {"a file where the folder belongs",
       [](const TempDir& d) {
         testing::write_bytes(d / "config", "not a folder");
         return d / "config" / "lorvo.db";
       },
       false,
       {"[startup] Reason: Not a directory",
        "[startup] {dir}/config is a file where a folder belongs."}},
      {"a file the user may not read",
       [](const TempDir& d) {
         // The folder is open to all users, so the child gets as far as the file and only the
         // file's own mode can refuse it.
         std::filesystem::create_directories(d / "config");
         ::chmod((d / "config").c_str(), 0777);
         // A fatal assertion returns void, which this lambda cannot do because it returns a path;
         // hence EXPECT.
         EXPECT_TRUE(run_migrations(d / "config" / "lorvo.db"));
         ::chmod((d / "config" / "lorvo.db").c_str(), 0600);
         return d / "config" / "lorvo.db";
       },
       true,
       {"[startup] Reason: Permission denied"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    auto path = c.arrange(dir);
    std::vector<std::string> lines;
    if (c.as_nobody) {
      ChildProcess child({LORVO_DB_FAULT_CHILD, "migrate-as-nobody", path.string()});
      while (auto line = child.read_line()) {
        if (*line == "end") break;
        lines.push_back(*line);
      }
      EXPECT_EQ(child.wait(), 1) << c.name;
    } else {
      auto migrated = run_migrations(path);
      ASSERT_FALSE(migrated) << c.name;
      lines = app::startup_failure::failure_lines(
          app::startup_failure::diagnose_database(path, migrated.error()));
    }
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    // The copy is needed because replace changes the text and the case table is const. Searching
    // for the line together with its newline keeps a longer line with the same beginning from
    // passing.
    for (auto want : c.expected) {
      if (auto at = want.find("{dir}"); at != std::string::npos)
        want.replace(at, 5, dir.path().string());
      EXPECT_NE(all.find(want + "\n"), std::string::npos) << c.name << ":\n" << all;
    }
    EXPECT_EQ(all.find("Try deleting the app database"), std::string::npos) << c.name << ":\n"
                                                                            << all;
    EXPECT_EQ(all.find("migration issue"), std::string::npos) << c.name;
  }
}

TEST(Faults, a_schema_the_migrations_cannot_read_still_advises_a_fresh_database) {
  TempDir dir;
  auto path = dir / "lorvo.db";
  ASSERT_TRUE(run_migrations(path));
  // The file stays sound; only the recorded checksum of version 1 stops matching, so the second
  // run is refused for its schema and not for the file system.
  testing::exec(path, "UPDATE _lorvo_migrations SET checksum = x'00' WHERE version = 1");
  auto migrated = run_migrations(path);
  ASSERT_FALSE(migrated);
  auto failure = app::startup_failure::diagnose_database(path, migrated.error());
  EXPECT_EQ(failure.cause, app::startup_failure::Cause::kMigration);
  EXPECT_EQ(failure.advice.back(), "Try deleting the app database and restarting.");
}

// The file is first brought to start_at, then the process dies while the transaction of stall_in
// is open.
struct StallCase {
  int64_t start_at;  // 0: a fresh file
  int64_t stall_in;
};

class KilledMigration : public ::testing::TestWithParam<StallCase> {};

TEST_P(KilledMigration, leaves_the_previous_version_intact_and_resumes) {
  TempDir dir;
  auto path = dir / "lorvo.db";
  const auto [start_at, stall_in] = GetParam();
  if (start_at > 0) {
    MigrateOptions options;
    options.up_to = start_at;
    ASSERT_TRUE(run_migrations(path, options));
    testing::exec(
        path, "INSERT INTO transcriptions (id, transcript, timestamp) VALUES ('kept', 'hello', 1)");
  }
  {
    ChildProcess migrator(
        {LORVO_DB_FAULT_CHILD, "migrate-and-stall", path.string(), std::to_string(stall_in)});
    // The kill must wait for this line, or it could land before the stalled version is reached. A
    // child that ended early yields an empty optional, which equals no string, so the test stops
    // here.
    ASSERT_EQ(migrator.read_line(), "stalled " + std::to_string(stall_in));
    migrator.kill_hard();
  }
  ASSERT_TRUE(probe_integrity(path).ok());
  {
    auto conn = testing::open_raw(path, false);
    // Versions before the stalled one keep their own commits: a kill in 24 leaves 23, and a kill
    // in 1 leaves 0.
    EXPECT_EQ(*current_schema_version(*conn), stall_in - 1);
    if (stall_in == 24) {
      // Version 23's tones table, untouched by the half-run rebuild.
      EXPECT_TRUE(*conn->fetch_optional(
          "SELECT 1 FROM pragma_table_info('tones') WHERE name = 'is_system'"));
      EXPECT_FALSE(*conn->fetch_optional("SELECT 1 FROM sqlite_master WHERE name = 'tones_new'"));
    }
    if (start_at > 0) {
      EXPECT_EQ(*conn->fetch_one("SELECT transcript FROM transcriptions WHERE id = 'kept'")
                     ->get<std::string>(0),
                "hello");
    }
  }
  auto resumed = run_migrations(path);
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(resumed->from_version, stall_in - 1);
  // Versions count up from 1 without gaps, so the number of migrations is also the last version.
  EXPECT_EQ(resumed->to_version, static_cast<int64_t>(migrations().size()));
}

INSTANTIATE_TEST_SUITE_P(Cases, KilledMigration,
                         ::testing::Values(StallCase{0, 24}, StallCase{0, 1}, StallCase{30, 46}),
                         [](const auto& info) {
                           return "from_" + std::to_string(info.param.start_at) + "_killed_in_" +
                                  std::to_string(info.param.stall_in);
                         });

}  // namespace
}  // namespace lorvo::db
