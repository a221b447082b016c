// What every data command shares: the table of commands and their kinds,
// arguments read before the database is looked up, and the access layer's
// error texts for a duplicate key, a held lock, a missing row and an
// exhausted pool.
#include <gtest/gtest.h>

#include <set>

#include "commands/command_table.h"
#include "commands/data/data_fixture.h"
#include "commands/data_frame.h"
#include "utils/utc_time.h"

namespace lorvo::testing {
namespace {

// Checks the behaviour the data commands share rather than what a single one stores: how they are
// registered, when arguments are decoded, and which texts SQLite and pool failures turn into. The
// DataFrameTest cases run on the fixture's migrated database, while DataFrameWithoutState builds
// an application without one to see which failure is reported first. The lock and pool tests
// reopen the pool with short limits and then hold the scarce resource themselves until the command
// gives up. The clock tests call the time helpers directly and need neither application nor
// database.
const std::vector<std::string> kAsyncDataCommands = {"transcription_list",
                                                     "transcription_count",
                                                     "transcription_create",
                                                     "transcription_update",
                                                     "transcription_delete",
                                                     "transcription_audio_load",
                                                     "export_transcription",
                                                     "term_list",
                                                     "term_create",
                                                     "term_update",
                                                     "term_delete",
                                                     "tone_list",
                                                     "tone_get",
                                                     "tone_upsert",
                                                     "tone_delete",
                                                     "api_key_list",
                                                     "api_key_create",
                                                     "api_key_update",
                                                     "api_key_delete",
                                                     "hotkey_list",
                                                     "hotkey_save",
                                                     "hotkey_delete",
                                                     "app_target_list",
                                                     "app_target_upsert",
                                                     "app_target_delete",
                                                     "user_get_one",
                                                     "user_set_one",
                                                     "user_preferences_get",
                                                     "user_preferences_set",
                                                     "conversation_list",
                                                     "conversation_create",
                                                     "conversation_update",
                                                     "conversation_delete",
                                                     "chat_message_list",
                                                     "chat_message_create",
                                                     "chat_message_update",
                                                     "chat_message_delete_many",
                                                     "paired_remote_device_list",
                                                     "paired_remote_device_upsert",
                                                     "paired_remote_device_delete",
                                                     "clear_local_data"};
// These must be registered as synchronous. A command that changes its kind has to move from one
// list to the other.
const std::vector<std::string> kSyncDataCommands = {"storage_exists_many", "storage_upload_data",
                                                    "storage_get_download_url"};

using DataFrameTest = DataCommandTest;

TEST_F(DataFrameTest, every_data_command_is_in_the_table_with_its_kind) {
  // 41 asynchronous and 3 synchronous names. The fixed sum catches a name dropped from a list by
  // accident, which the loops below could not notice.
  EXPECT_EQ(kAsyncDataCommands.size() + kSyncDataCommands.size(), 44u);
  for (const auto& name : kAsyncDataCommands) {
    const auto* command = table_.find(name);
    // Has to stop the test rather than just record a failure, because the next line dereferences
    // the pointer.
    ASSERT_NE(command, nullptr) << name;
    EXPECT_EQ(command->kind, commands::CommandKind::kAsync) << name;
  }
  for (const auto& name : kSyncDataCommands) {
    const auto* command = table_.find(name);
    ASSERT_NE(command, nullptr) << name;
    EXPECT_EQ(command->kind, commands::CommandKind::kSync) << name;
  }
}

TEST_F(DataFrameTest, list_commands_on_empty_tables_reply_empty_arrays_and_lookups_reply_null) {
  for (std::string name :
       {"transcription_list", "term_list", "tone_list", "api_key_list", "hotkey_list",
        "app_target_list", "conversation_list", "paired_remote_device_list"})
    EXPECT_EQ(ok(name), json::array()) << name;
  // An unknown conversation gives an empty array, not an error.
  EXPECT_EQ(ok("chat_message_list", {{"conversationId", "none"}}), json::array());
  EXPECT_EQ(ok("transcription_count"), json(0));
  // Single lookups tell "nothing there" by null, where lists use an empty array.
  EXPECT_EQ(ok("user_get_one"), json(nullptr));
  EXPECT_EQ(ok("tone_get", {{"id", "none"}}), json(nullptr));
  EXPECT_EQ(ok("user_preferences_get", {{"args", {{"userId", "local-user-id"}}}}), json(nullptr));
  // Deleting an unknown id succeeds with null, so callers need not check first whether the row
  // exists.
  for (std::string name : {"term_delete", "tone_delete", "api_key_delete", "hotkey_delete",
                           "app_target_delete", "conversation_delete", "transcription_delete"})
    EXPECT_EQ(ok(name, {{"id", "none"}}), json(nullptr)) << name;
  // An empty id list is a valid request that deletes nothing.
  EXPECT_EQ(ok("chat_message_delete_many", {{"ids", json::array()}}), json(nullptr));
  EXPECT_EQ(ok("clear_local_data"), json(nullptr));
}

// One bad request with the complete error text expected for it.
struct ArgumentCase {
  std::string command;
  json payload;
  std::string error;
};

TEST_F(DataFrameTest, bad_arguments_fail_with_the_readers_texts_before_any_statement) {
  // Covers a missing key, null, a wrong type, numbers just outside their range (-1 for u32, 256
  // for u8) and missing fields, which are reported one at a time: first `id`, then `name` once
  // `id` is given. A struct may also come as an array of its fields in order, so an array of the
  // wrong length gets a length error: 1 element where 5 are needed, or 2 where fewer are expected.
  const ArgumentCase cases[] = {
      {"term_delete", json::object(),
       "invalid args `id` for command `term_delete`: command term_delete missing required key id"},
      {"tone_get",
       {{"id", nullptr}},
       "invalid args `id` for command `tone_get`: invalid type: null, expected a string"},
      {"transcription_list",
       {{"limit", -1}},
       "invalid args `limit` for command `transcription_list`: invalid value: integer `-1`, "
       "expected u32"},
      {"chat_message_delete_many",
       {{"ids", "m1"}},
       "invalid args `ids` for command `chat_message_delete_many`: invalid type: string \"m1\", "
       "expected a sequence"},
      {"term_create",
       {{"term", {{"id", "t1"}}}},
       "invalid args `term` for command `term_create`: missing field `createdAt`"},
      {"app_target_upsert",
       {{"args", json::object()}},
       "invalid args `args` for command `app_target_upsert`: missing field `id`"},
      {"app_target_upsert",
       {{"args", {{"id", "a"}}}},
       "invalid args `args` for command `app_target_upsert`: missing field `name`"},
      {"app_target_upsert",
       {{"args", json::array({"a"})}},
       "invalid args `args` for command `app_target_upsert`: invalid length 1, expected struct "
       "AppTargetUpsertArgs with 5 elements"},
      {"user_preferences_get",
       {{"args", 5}},
       "invalid args `args` for command `user_preferences_get`: invalid type: integer `5`, "
       "expected struct UserPreferencesGetArgs"},
      {"paired_remote_device_delete",
       {{"args", json::array({"a", "b"})}},
       "invalid args `args` for command `paired_remote_device_delete`: invalid length 2, expected "
       "fewer elements in array"},
      {"storage_upload_data",
       {{"args", {{"path", "a.png"}, {"data", {0, 256}}}}},
       "invalid args `args` for command `storage_upload_data`: invalid value: integer `256`, "
       "expected u8"},
  };
  for (const auto& c : cases) {
    // Adds the command and its payload to a failure message, since the cases share one check.
    SCOPED_TRACE(c.command + " " + c.payload.dump());
    EXPECT_EQ(error(c.command, c.payload), c.error);
  }
  // The refused creates and upserts must not have left a row behind.
  EXPECT_EQ(count("terms"), 0);
  EXPECT_EQ(count("app_targets"), 0);
}

TEST(DataFrameWithoutState, arguments_are_read_before_the_missing_database_is_reported) {
  // Nothing is registered in this application, so a command that asks for the database must fail.
  FakeApp app;
  auto table = commands::build_command_table();
  // Two things are wrong here, the missing id and the missing database. The reply names the id,
  // which proves that arguments are read first.
  auto missing = call_command(table, app, "term_delete", json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(
      missing.error(),
      "invalid args `id` for command `term_delete`: command term_delete missing required key id");
  // These commands need no arguments from the payload, so the missing database is the first thing
  // that can fail.
  for (std::string name : {"term_list", "clear_local_data", "user_get_one"}) {
    auto reply = call_command(table, app, name, json::object());
    ASSERT_FALSE(reply) << name;
    EXPECT_EQ(reply.error(), "state not managed for field `database` on command `" + name +
                                 "`. You must call `.manage()` before using this command");
  }
}

TEST_F(DataFrameTest, a_duplicate_id_fails_with_the_primary_key_text_and_keeps_the_first_row) {
  json term = {{"id", "t1"},         {"createdAt", 1},          {"createdByUserId", "u"},
               {"sourceValue", "a"}, {"destinationValue", "b"}, {"isReplacement", true},
               {"isDeleted", false}};
  ok("term_create", {{"term", term}});
  // The id stays the same while a value differs, so the final check can tell a kept row from an
  // overwritten one.
  term["sourceValue"] = "changed";
  // 1555 is SQLite's extended code for a primary key violation, more exact than the general
  // constraint code 19.
  EXPECT_EQ(error("term_create", {{"term", term}}),
            "error returned from database: (code: 1555) UNIQUE constraint failed: terms.id");
  EXPECT_EQ(ok("term_list")[0]["sourceValue"], "a");
}

TEST_F(DataFrameTest,
       a_held_write_lock_fails_a_writer_with_database_is_locked_after_the_busy_timeout) {
  auto options = db::PoolOptions::for_file(db_path());
  // Shortens the wait for the lock to 100 ms so that the test ends quickly. It has to be set
  // before the pool is opened, hence the reopen.
  options.connection.busy_timeout = std::chrono::milliseconds(100);
  reopen(options);
  auto holder = open_raw(db_path(), false);
  // BEGIN IMMEDIATE takes the write lock at once, without a write. A plain BEGIN would take none
  // yet, and the save would go through.
  ASSERT_TRUE(holder->execute_script("BEGIN IMMEDIATE"));
  // Code 5 is SQLITE_BUSY, reported once the busy timeout has run out.
  EXPECT_EQ(error("hotkey_save",
                  {{"hotkey", {{"id", "h"}, {"actionName", "dictate"}, {"keys", {"Space"}}}}}),
            "error returned from database: (code: 5) database is locked");
  // Frees the lock; the count then shows that the failed save was not carried out later.
  ASSERT_TRUE(holder->execute_script("ROLLBACK"));
  EXPECT_EQ(count("hotkeys"), 0);
}

TEST_F(DataFrameTest, an_update_of_a_missing_row_fails_with_the_no_rows_text) {
  // Unlike `term_update`, which echoes an unknown term, this update expects a row back and fails
  // without one. It must not create the entry either.
  EXPECT_EQ(error("transcription_update",
                  {{"transcription", {{"id", "x"}, {"transcript", "t"}, {"timestamp", 1}}}}),
            "no rows returned by a query that expected to return at least one row");
  EXPECT_EQ(count("transcriptions"), 0);
}

TEST_F(DataFrameTest, an_exhausted_pool_fails_with_the_pool_time_out_text) {
  auto options = db::PoolOptions::for_file(db_path());
  // With a single connection, holding one is enough to exhaust the pool.
  options.max_connections = 1;
  options.acquire_timeout = std::chrono::milliseconds(100);
  reopen(options);
  // Fetched after the reopen, which replaces the whole application; a pool taken earlier would not
  // be the one the commands use.
  auto pool = app_->state().get<state::RadoroVazDatabase>()->pool();
  // Must stay in scope until both checks are done. Were the connection given back sooner, the
  // commands would get it and succeed.
  auto held = pool->acquire();
  ASSERT_TRUE(held);
  EXPECT_EQ(error("tone_list"), "pool timed out while waiting for an open connection");
  EXPECT_EQ(error("clear_local_data"), "pool timed out while waiting for an open connection");
}

TEST(DataFrameClock, timestamps_are_whole_milliseconds_and_refuse_times_before_the_epoch) {
  using namespace std::chrono;
  system_clock::time_point t{seconds(1'700'000'000) + nanoseconds(123'999'999)};
  // The time is 123.999999 ms past the second. The fraction is cut off, not rounded, so the result
  // ends in 123 and not 124.
  EXPECT_EQ(*commands::timestamp_millis_at(t), 1'700'000'000'123);
  // The epoch itself is still valid and gives 0; one millisecond earlier is the first check that
  // must fail.
  EXPECT_EQ(*commands::timestamp_millis_at(system_clock::time_point{}), 0);
  auto before = commands::timestamp_millis_at(system_clock::time_point{} - milliseconds(1));
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error(), "second time provided was later than self");
}

TEST(DataFrameClock, rfc3339_text_shows_the_fewest_fraction_digits_and_an_explicit_offset) {
  using namespace std::chrono;
  const auto base = system_clock::time_point{seconds(1'714'564'800)};  // 2024-05-01T12:00:00Z
  // The fraction has 0, 3, 6 or 9 digits, the shortest group that loses nothing: 250 ms gives
  // .250, 1 µs needs six digits and 7 ns needs nine. Zeros inside a group stay, so .250 is not cut
  // to .25.
  const std::pair<nanoseconds, std::string> cases[] = {
      {nanoseconds(0), "2024-05-01T12:00:00+00:00"},
      {milliseconds(250), "2024-05-01T12:00:00.250+00:00"},
      {microseconds(1), "2024-05-01T12:00:00.000001+00:00"},
      {nanoseconds(7), "2024-05-01T12:00:00.000000007+00:00"},
      {nanoseconds(123'456'789), "2024-05-01T12:00:00.123456789+00:00"},
  };
  // The cast fits the offset to the system clock's own resolution. The cases of 7 ns and
  // 123,456,789 ns hold only where that clock counts nanoseconds, as it does in libstdc++ on
  // Linux.
  for (const auto& [offset, text] : cases)
    EXPECT_EQ(utils::rfc3339_utc(base + duration_cast<system_clock::duration>(offset)), text);
}

}  // namespace
}  // namespace lorvo::testing
