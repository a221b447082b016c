// The query operations that other parts of the application call directly
// (the remote dictation code looks paired devices up by id), and the row
// readings no command shows on its own.
#include <gtest/gtest.h>

#include "db/app_target_queries.h"
#include "db/migrations.h"
#include "db/paired_remote_device_queries.h"
#include "db/test_db.h"
#include "db/tone_queries.h"

namespace lorvo::db {
namespace {

// Gives each test a freshly migrated file and a pool on it. The tests write and read through the
// query functions, and use testing::exec on the same path to plant values such as blobs in text
// columns, then read again to see which become absent and which become errors. The migrations must
// run before the queries, which need the tables.
class QueryModulesTest : public ::testing::Test {
 protected:
  QueryModulesTest() {
    EXPECT_TRUE(run_migrations(path()));
    auto pool = Pool::open(PoolOptions::for_file(path()));
    EXPECT_TRUE(pool);
    pool_ = std::move(*pool);
  }
  std::filesystem::path path() const { return dir_ / "lorvo.db"; }

  testing::TempDir dir_;
  std::shared_ptr<Pool> pool_;
};

TEST_F(QueryModulesTest, a_device_looked_up_by_id_reads_unreadable_optional_columns_as_absent) {
  namespace q = paired_remote_device_queries;
  domain::paired_remote_device::PairedRemoteDevice device{
      "d", "Desk", "linux", "receiver", "secret", "t", "seen", "10.0.0.1", true};
  ASSERT_TRUE(q::upsert_paired_remote_device(*pool_, device));
  auto found = q::fetch_paired_remote_device_by_id(*pool_, "d");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(**found, device);
  // Not an error: the lookup succeeds and holds no device.
  EXPECT_FALSE(*q::fetch_paired_remote_device_by_id(*pool_, "unknown"));

  // TEXT affinity does not convert blobs, so both columns really hold the wrong type.
  testing::exec(
      path(), "UPDATE paired_remote_devices SET last_seen_at = X'00', last_known_address = X'01'");
  found = q::fetch_paired_remote_device_by_id(*pool_, "d");
  ASSERT_TRUE(found && *found) << found.error().to_string();
  EXPECT_FALSE((*found)->last_seen_at);
  EXPECT_FALSE((*found)->last_known_address);
  // The list is stricter than the lookup by id: the same damaged row makes the whole call fail,
  // naming the first bad column.
  auto listed = q::fetch_paired_remote_devices(*pool_);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().to_string(),
            "error occurred while decoding column \"last_seen_at\": mismatched types: expected "
            "TEXT, found BLOB");
}

TEST_F(QueryModulesTest, a_damaged_required_device_column_fails_the_lookup_too) {
  namespace q = paired_remote_device_queries;
  // NOT NULL accepts a blob, so the row can be stored.
  testing::exec(path(),
                "INSERT INTO paired_remote_devices (id, name, platform, role, shared_secret, "
                "paired_at) VALUES "
                "('d', X'00', 'p', 'r', 's', 't')");
  auto found = q::fetch_paired_remote_device_by_id(*pool_, "d");
  ASSERT_FALSE(found);
  EXPECT_EQ(
      found.error().to_string(),
      "error occurred while decoding column \"name\": mismatched types: expected TEXT, found BLOB");
}

TEST_F(QueryModulesTest, an_app_target_creation_time_lookup_tells_a_missing_row_from_a_null_time) {
  namespace q = app_target_queries;
  // Three layers: the call may fail, the row may be missing, and the time itself may be null. Here
  // the call succeeds without a row.
  EXPECT_FALSE(*q::fetch_app_target_created_at(*pool_, "none"));
  testing::exec(path(), "INSERT INTO app_targets (id, name, created_at) VALUES ('a', 'n', 'then')");
  auto stored = q::fetch_app_target_created_at(*pool_, "a");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, std::optional<std::string>("then"));
  testing::exec(path(),
                "UPDATE app_targets SET created_at = 42");  // TEXT affinity keeps it as text
  EXPECT_EQ(**q::fetch_app_target_created_at(*pool_, "a"), std::optional<std::string>("42"));
  testing::exec(path(), "UPDATE app_targets SET created_at = X'00'");
  // A blob fails the call itself, unlike a missing row.
  EXPECT_FALSE(q::fetch_app_target_created_at(*pool_, "a"));
}

TEST_F(QueryModulesTest, a_style_upsert_returns_the_row_as_it_stands) {
  namespace q = tone_queries;
  domain::tone::Tone tone{"s", "Name", "p", 100, 3};
  EXPECT_EQ(*q::upsert_tone(*pool_, tone), tone);
  domain::tone::Tone again{"s", "Other", "p2", 999, -1};
  // The second upsert replaces name, template and order, but the creation time stays 100 and the
  // 999 is ignored. The returned value is thus the stored row, not the argument.
  EXPECT_EQ(*q::upsert_tone(*pool_, again), (domain::tone::Tone{"s", "Other", "p2", 100, -1}));
  EXPECT_EQ(q::fetch_all_tones(*pool_)->size(), 1u);
}

}  // namespace
}  // namespace lorvo::db
