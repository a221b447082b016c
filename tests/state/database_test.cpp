// The database's part of start-up and exit, in the order the application runs
// it: path, health guard, migrations, pool in managed state, commands, exit
// checkpoint; on a fresh account and on the next start.
#include <gtest/gtest.h>

#include "db/backup.h"
#include "db/health.h"
#include "db/migrations.h"
#include "db/test_db.h"
#include "framework/dispatcher.h"
#include "state/database.h"
#include "support/fake_app.h"
#include "utils/paths.h"

namespace lorvo::state {
namespace {
namespace fs = std::filesystem;

class ConfigHome {
 public:
  ConfigHome() {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) previous_ = old;
    ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
  }
  ~ConfigHome() {
    if (previous_)
      ::setenv("XDG_CONFIG_HOME", previous_->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
  }
  fs::path db() const { return dir_ / "com.lorvo.desktop" / "lorvo.db"; }
  const fs::path& path() const { return dir_.path(); }

 private:
  testing::TempDir dir_;
  std::optional<std::string> previous_;
};

// A data command in the frame every data command follows.
commands::CommandTable table_with_count_command() {
  commands::CommandTable table;
  table.add_async("count_transcriptions", [](commands::Context& ctx) -> Result<commands::json> {
    auto database = ctx.state<RadoroVazDatabase>("database");
    if (!database) return fail(database.error());
    auto row = (*database)->pool()->fetch_one("SELECT COUNT(*) FROM transcriptions");
    if (!row) return fail(row.error().to_string());
    return commands::json(*row->get<int64_t>(size_t{0}));
  });
  return table;
}

void start(const ConfigHome& home, testing::FakeApp& app) {
  framework::AppContext context;
  auto path = db::health::resolve_db_path(context);
  ASSERT_TRUE(path);
  ASSERT_EQ(*path, home.db());
  db::health::ensure_healthy_database(*path);
  auto migrated = db::run_migrations(*path);
  ASSERT_TRUE(migrated) << migrated.error();
  auto opened = open_and_manage_database(app);
  ASSERT_TRUE(opened) << opened.error();
}

TEST(DatabaseStartup, fresh_account_then_next_start) {
  ConfigHome home;
  auto table = table_with_count_command();
  {
    testing::FakeApp app;
    auto before = testing::call_command(table, app, "count_transcriptions");
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error(),
              "state not managed for field `database` on command `count_transcriptions`. You must "
              "call `.manage()` "
              "before using this command");
    start(home, app);
    EXPECT_EQ(testing::file_mode(home.db()), 0600u);
    EXPECT_EQ(testing::file_mode(home.db().parent_path()), 0700u);
    EXPECT_FALSE(fs::exists(db::backup::backups_dir_for(home.db()))) << "a new file gets no backup";
    auto pool = app.state().get<RadoroVazDatabase>()->pool();
    ASSERT_TRUE(pool->execute(
        "INSERT INTO transcriptions (id, transcript, timestamp) VALUES ('t', 'hello', 1)"));
    EXPECT_EQ(*testing::call_command(table, app, "count_transcriptions"), commands::json(1));
    EXPECT_EQ(db::health::checkpoint_on_exit(app), db::health::CheckpointOutcome::kCompleted);
    auto after = testing::call_command(table, app, "count_transcriptions");
    EXPECT_EQ(after.error(), "attempted to acquire a connection on a closed pool");
  }
  {
    testing::FakeApp app;
    start(home, app);
    EXPECT_EQ(db::backup::list_backups(db::backup::backups_dir_for(home.db())).size(), 1u)
        << "the second start backs the file up";
    EXPECT_EQ(*testing::call_command(table, app, "count_transcriptions"), commands::json(1));
  }
}

TEST(DatabaseStartup, registering_twice_keeps_the_first_pool) {
  ConfigHome home;
  testing::FakeApp app;
  start(home, app);
  auto first = app.state().get<RadoroVazDatabase>();
  ASSERT_TRUE(open_and_manage_database(app));
  EXPECT_EQ(app.state().get<RadoroVazDatabase>(), first);
}

TEST(DatabaseStartup, unusable_configuration_folder_fails_setup_with_its_reason) {
  ConfigHome home;
  testing::write_bytes(home.path() / "com.lorvo.desktop", "a file where the folder should be");
  testing::FakeApp app;
  auto opened = open_and_manage_database(app);
  ASSERT_FALSE(opened);
  EXPECT_FALSE(opened.error().empty());
  EXPECT_FALSE(app.state().get<RadoroVazDatabase>());
  auto migrated = db::run_migrations(home.db());
  ASSERT_FALSE(migrated);
  EXPECT_NE(migrated.error().find("migration"), std::string::npos) << migrated.error();
}

}  // namespace
}  // namespace lorvo::state
