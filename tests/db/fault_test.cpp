// Faults on real files with real processes: a writer killed with SIGKILL at
// random moments, and a migration killed inside a version's transaction.
// Committed data must survive and the file must stay sound every time.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "db/child_process.h"
#include "db/integrity.h"
#include "db/migrations.h"
#include "db/test_db.h"

namespace lorvo::db {
namespace {
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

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
      auto first = writer.read_line();
      ASSERT_TRUE(first) << "round " << round;
      ASSERT_EQ(first->rfind("error", 0), std::string::npos) << *first;
      committed = std::stoll(*first);
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 8000));
      writer.kill_hard();
      for (const auto& line : writer.drain_lines())
        committed = std::max<int64_t>(committed, std::stoll(line));
    }
    auto probe = probe_integrity(path);
    ASSERT_TRUE(probe.ok()) << "round " << round << ": " << probe.detail;
    auto conn = testing::open_raw(path, false);
    auto row = conn->fetch_one(
        "SELECT COUNT(*) AS n, COALESCE(MAX(CAST(id AS INTEGER)), 0) AS top,"
        " (SELECT COALESCE(SUM(words_total), 0) FROM user_profiles) AS counter,"
        " (SELECT COUNT(*) FROM transcriptions WHERE CAST(id AS INTEGER) <= ?1) AS reported"
        " FROM transcriptions",
        {committed});
    ASSERT_TRUE(row) << row.error().to_string();
    int64_t n = *row->get<int64_t>("n");
    ASSERT_EQ(*row->get<int64_t>("reported"), committed)
        << "round " << round << ": a reported commit is missing";
    ASSERT_GE(*row->get<int64_t>("top"), committed);
    ASSERT_EQ(*row->get<int64_t>("top"), n) << "ids are dense: no commit was torn";
    ASSERT_EQ(*row->get<int64_t>("counter"), n) << "both writes of a transaction landed together";
  }
  EXPECT_GT(committed, kRounds);
}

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
    ASSERT_EQ(migrator.read_line(), "stalled " + std::to_string(stall_in));
    migrator.kill_hard();
  }
  ASSERT_TRUE(probe_integrity(path).ok());
  {
    auto conn = testing::open_raw(path, false);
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
