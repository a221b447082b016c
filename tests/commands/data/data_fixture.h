// The fixture of the data-command tests: a real database file migrated to
// the current schema, its pool registered in a fake application's managed
// state, the product's whole command table, and the data folder (stored
// audio, the file store) pointed at a private temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "commands/command_table.h"
#include "db/migrations.h"
#include "db/test_db.h"
#include "framework/dispatcher.h"
#include "state/database.h"
#include "support/fake_app.h"

namespace lorvo::testing {

using commands::json;

// Sets an environment variable for the fixture's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (previous_)
      ::setenv(name_, previous_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

class DataCommandTest : public ::testing::Test {
 protected:
  DataCommandTest() { open(db::PoolOptions::for_file(db_path())); }

  // Replaces the registered pool with one of other options (short time-outs).
  void reopen(db::PoolOptions options) {
    app_ = std::make_unique<FakeApp>();
    open(std::move(options));
  }

  std::filesystem::path db_path() const { return dir_ / "lorvo.db"; }
  std::filesystem::path data_dir() const { return dir_ / "data"; }
  std::filesystem::path audio_dir() const {
    return data_dir() / "com.lorvo.desktop" / "transcription-audio";
  }
  std::filesystem::path storage_dir() const { return data_dir() / "com.lorvo.desktop" / "storage"; }

  Result<json> call(const std::string& name, json payload = json::object()) {
    return call_command(table_, *app_, name, std::move(payload));
  }
  // The reply of a call that must succeed.
  json ok(const std::string& name, json payload = json::object()) {
    auto reply = call(name, std::move(payload));
    EXPECT_TRUE(reply) << name << ": " << reply.error();
    return reply ? *reply : json();
  }
  // The error text of a call that must fail.
  std::string error(const std::string& name, json payload = json::object()) {
    auto reply = call(name, std::move(payload));
    EXPECT_FALSE(reply) << name << " succeeded with " << (reply ? reply->dump() : "");
    return reply ? "" : reply.error();
  }

  // Raw SQL on the file, beside the application's pool.
  void sql(const std::string& text) { exec(db_path(), text); }
  int64_t count(const std::string& table) {
    auto conn = open_raw(db_path(), false);
    auto row = conn->fetch_one("SELECT COUNT(*) FROM " + table);
    EXPECT_TRUE(row);
    return row ? *row->get<int64_t>(size_t{0}) : -1;
  }

  TempDir dir_;
  ScopedEnv data_home_{"XDG_DATA_HOME", (dir_ / "data").string()};
  std::unique_ptr<FakeApp> app_ = std::make_unique<FakeApp>();
  commands::CommandTable table_ = commands::build_command_table();

 private:
  void open(db::PoolOptions options) {
    auto migrated = db::run_migrations(db_path());
    ASSERT_TRUE(migrated) << migrated.error();
    auto database = state::open_database(std::move(options));
    ASSERT_TRUE(database) << database.error().to_string();
    app_->state().manage(std::move(*database));
  }
};

}  // namespace lorvo::testing
