// Conversations and chat messages, paired devices, and clearing local data,
// through the dispatcher. Failures are injected between statements with
// triggers that abort one of the later deletes, so the all-or-nothing
// guarantee is checked on the real database.
#include <gtest/gtest.h>

#include "commands/data/data_fixture.h"

namespace lorvo::testing {
namespace {

// Drives the conversation, message, paired device and clearing commands, checking both their
// replies and the rows they leave behind. Most state is set up through the commands themselves,
// while sql() plants triggers or odd values that no command would write. Chat tests call
// conversation() before message(), since a message needs an existing conversation. The clearing
// tests first put a row in every table concerned, then count which rows survive a success, an
// aborted delete or a held lock.
class ChatCommandsTest : public DataCommandTest {
 protected:
  void conversation(const std::string& id, int64_t updated_at) {
    ok("conversation_create",
       {{"conversation",
         {{"id", id}, {"title", "T " + id}, {"createdAt", 1}, {"updatedAt", updated_at}}}});
  }
  json message(const std::string& id, const std::string& conversation_id, int64_t created_at,
               json metadata = nullptr) {
    json m = {{"id", id},
              {"conversationId", conversation_id},
              {"role", "user"},
              {"content", "hi " + id},
              {"createdAt", created_at}};
    // A null argument leaves the key out of the request, so the default tests absent metadata
    // rather than an explicit null.
    if (!metadata.is_null()) m["metadata"] = metadata;
    return ok("chat_message_create", {{"message", m}});
  }
  std::vector<std::string> message_ids(const std::string& conversation_id) {
    std::vector<std::string> out;
    for (const auto& m : ok("chat_message_list", {{"conversationId", conversation_id}}))
      out.push_back(m["id"]);
    return out;
  }
};

TEST_F(ChatCommandsTest,
       conversations_and_messages_list_in_their_orders_with_metadata_null_when_absent) {
  conversation("a", 5);
  conversation("b", 9);
  // The later updatedAt wins: b at 9 comes before a at 5, although a was created first.
  EXPECT_EQ(ok("conversation_list")[0]["id"], "b");
  // Comparing the dumped text pins key order and shows that absent metadata comes back as an
  // explicit null.
  EXPECT_EQ(
      message("m2", "a", 20).dump(),
      R"({"id":"m2","conversationId":"a","role":"user","content":"hi m2","createdAt":20,"metadata":null})");
  // Created after m2 but with the smaller createdAt, 10 against 20, so the list order below cannot
  // come from insertion. The metadata is a string that happens to hold JSON, and it must come back
  // as that same string, not parsed.
  message("m1", "a", 10, R"({"tool":"x"})");
  EXPECT_EQ(message_ids("a"), (std::vector<std::string>{"m1", "m2"}));
  EXPECT_EQ(ok("chat_message_list", {{"conversationId", "a"}})[0]["metadata"], R"({"tool":"x"})");
  EXPECT_TRUE(message_ids("b").empty());
}

TEST_F(ChatCommandsTest, updates_write_only_their_columns_and_echo_the_argument) {
  conversation("a", 5);
  json changed = {{"id", "a"}, {"title", "New"}, {"createdAt", 777}, {"updatedAt", 8}};
  // The reply repeats the argument, createdAt 777 included, while the list below still shows the
  // stored 1. A caller cannot take the echo as proof of what was written.
  EXPECT_EQ(ok("conversation_update", {{"conversation", changed}}), changed);
  EXPECT_EQ(ok("conversation_list")[0],
            (json{{"id", "a"}, {"title", "New"}, {"createdAt", 1}, {"updatedAt", 8}}));
  message("m", "a", 1, "meta");
  json edited = {{"id", "m"},
                 {"conversationId", "other"},
                 {"role", "assistant"},
                 {"content", "edited"},
                 {"createdAt", 5}};
  // Leaving metadata out of an update clears it: the stored "meta" becomes null instead of being
  // kept.
  EXPECT_EQ(ok("chat_message_update", {{"message", edited}})["metadata"], nullptr);
  // The message is still found under conversation a, so the "other" in the update did not move it;
  // the role stays "user" likewise.
  auto stored = ok("chat_message_list", {{"conversationId", "a"}})[0];
  EXPECT_EQ(stored["content"], "edited");
  EXPECT_EQ(stored["metadata"], nullptr);
  EXPECT_EQ(stored["role"], "user");
  // The reply of a create, with its null metadata, is accepted unchanged as the argument of an
  // update.
  EXPECT_EQ(ok("chat_message_update", {{"message", message("x", "a", 1)}})["id"], "x");
}

TEST_F(ChatCommandsTest, a_message_for_an_unknown_conversation_or_a_reused_id_is_refused) {
  conversation("a", 1);
  // The codes in these messages are SQLite's extended ones: 787 is 19 + 3 * 256, the constraint
  // error narrowed to foreign keys. The whole text is compared, so a change in its wording fails
  // here.
  EXPECT_EQ(error("chat_message_create", {{"message",
                                           {{"id", "m"},
                                            {"conversationId", "nope"},
                                            {"role", "u"},
                                            {"content", "c"},
                                            {"createdAt", 1}}}}),
            "error returned from database: (code: 787) FOREIGN KEY constraint failed");
  message("m", "a", 1);
  EXPECT_EQ(
      error("chat_message_create", {{"message",
                                     {{"id", "m"},
                                      {"conversationId", "a"},
                                      {"role", "u"},
                                      {"content", "c"},
                                      {"createdAt", 2}}}}),
      "error returned from database: (code: 1555) UNIQUE constraint failed: chat_messages.id");
}

TEST_F(ChatCommandsTest, deleting_a_conversation_removes_its_messages_with_it) {
  conversation("a", 1);
  conversation("b", 2);
  message("m1", "a", 1);
  message("m2", "b", 1);
  EXPECT_EQ(ok("conversation_delete", {{"id", "a"}}), json(nullptr));
  EXPECT_TRUE(message_ids("a").empty());
  // Messages of the other conversation must survive, which a delete without a filter on the
  // conversation would break.
  EXPECT_EQ(message_ids("b"), std::vector<std::string>{"m2"});
  EXPECT_EQ(ok("conversation_list").size(), 1u);
}

TEST_F(ChatCommandsTest, a_conversation_delete_that_fails_half_way_deletes_nothing) {
  conversation("a", 1);
  message("m1", "a", 1);
  message("m2", "a", 2);
  // The abort strikes at the conversation row. Messages the command has already removed by then
  // must come back, which holds only if both deletes share one transaction.
  sql("CREATE TRIGGER refuse BEFORE DELETE ON conversations BEGIN SELECT RAISE(ABORT, 'injected'); "
      "END");
  EXPECT_EQ(error("conversation_delete", {{"id", "a"}}),
            "error returned from database: (code: 1811) injected");
  EXPECT_EQ(message_ids("a"), (std::vector<std::string>{"m1", "m2"}));
  EXPECT_EQ(count("conversations"), 1);
}

TEST_F(ChatCommandsTest, deleting_many_messages_is_all_or_nothing) {
  conversation("a", 1);
  for (int i = 1; i <= 4; ++i) message("m" + std::to_string(i), "a", i);
  // An id that matches no row is skipped without an error, and the ids after it are still deleted.
  EXPECT_EQ(ok("chat_message_delete_many", {{"ids", {"m1", "missing", "m2"}}}), json(nullptr));
  EXPECT_EQ(message_ids("a"), (std::vector<std::string>{"m3", "m4"}));
  // Only m4 is refused. That m3 is still listed afterwards shows the command does not keep a
  // partial result when a later id fails.
  sql("CREATE TRIGGER refuse BEFORE DELETE ON chat_messages WHEN OLD.id = 'm4' BEGIN SELECT "
      "RAISE(ABORT, 'injected'); END");
  EXPECT_EQ(error("chat_message_delete_many", {{"ids", {"m3", "m4"}}}),
            "error returned from database: (code: 1811) injected");
  EXPECT_EQ(message_ids("a"), (std::vector<std::string>{"m3", "m4"}));
}

using PairedDeviceCommandsTest = DataCommandTest;

json device(const std::string& id, const std::string& name, const std::string& paired_at) {
  return {{"id", id},
          {"name", name},
          {"platform", "linux"},
          {"role", "sender"},
          {"sharedSecret", "s-" + id},
          {"pairedAt", paired_at},
          {"lastSeenAt", "2024-01-01T00:00:00+00:00"},
          {"lastKnownAddress", "10.0.0.2:7000"},
          {"trusted", true}};
}

TEST_F(PairedDeviceCommandsTest, an_upsert_replaces_the_whole_row_and_the_list_is_newest_first) {
  ok("paired_remote_device_upsert", {{"args", device("a", "First", "2024-01-01T00:00:00+00:00")}});
  ok("paired_remote_device_upsert", {{"args", device("b", "Second", "2024-02-01T00:00:00+00:00")}});
  // Leaves out lastSeenAt, lastKnownAddress and trusted, which the first upsert of a had set. They
  // must fall back to null or false rather than keep their old values. The March pairedAt also
  // moves a ahead of b, which was paired in February.
  json renamed = {
      {"id", "a"},        {"name", "Renamed"},    {"platform", "linux"},
      {"role", "sender"}, {"sharedSecret", "s2"}, {"pairedAt", "2024-03-01T00:00:00+00:00"}};
  auto stored = ok("paired_remote_device_upsert", {{"args", renamed}});
  EXPECT_EQ(stored["lastSeenAt"], nullptr);
  EXPECT_EQ(stored["trusted"], false);
  auto listed = ok("paired_remote_device_list");
  ASSERT_EQ(listed.size(), 2u);
  // The upsert replies with the row as the list reads it back, defaults filled in, unlike the chat
  // updates that echo their argument.
  EXPECT_EQ(listed[0], stored);
  EXPECT_EQ(listed[1]["id"], "b");
  EXPECT_EQ(ok("paired_remote_device_delete", {{"args", {{"id", "a"}}}}), json(nullptr));
  // Deleting a device that is already gone succeeds with the same null reply.
  EXPECT_EQ(ok("paired_remote_device_delete", {{"args", {{"id", "a"}}}}), json(nullptr));
  EXPECT_EQ(ok("paired_remote_device_list").size(), 1u);
}

TEST_F(PairedDeviceCommandsTest, upsert_arguments_follow_the_record_rules) {
  // An explicit null is refused for trusted even though leaving the key out is allowed, as the
  // upsert of the renamed device shows.
  json with_null = device("a", "n", "t");
  with_null["trusted"] = nullptr;
  EXPECT_EQ(error("paired_remote_device_upsert", {{"args", with_null}}),
            "invalid args `args` for command `paired_remote_device_upsert`: invalid type: null, "
            "expected a boolean");
  // A record may also be given as an array in field order. Five elements end before pairedAt,
  // which is required, so they are refused; the message names the full count of 9, not the
  // minimum.
  EXPECT_EQ(
      error("paired_remote_device_upsert", {{"args", json::array({"a", "n", "p", "r", "s"})}}),
      "invalid args `args` for command `paired_remote_device_upsert`: invalid length 5, expected "
      "struct "
      "PairedRemoteDeviceUpsertArgs with 9 elements");
  // Six elements reach pairedAt, and the three after it take their defaults.
  auto positional =
      ok("paired_remote_device_upsert", {{"args", json::array({"a", "n", "p", "r", "s", "t"})}});
  EXPECT_EQ(positional["trusted"], false);
  // A value that is not a boolean, planted behind the commands' back, reads as false instead of
  // failing the whole list.
  sql("UPDATE paired_remote_devices SET trusted = 'yes'");
  EXPECT_EQ(ok("paired_remote_device_list")[0]["trusted"], false);
}

// Between them cleared_ and kept_ name the eleven tables that fill() writes. The tests expect
// exactly one row in each, so a new table needs both a row in fill() and an entry in one of the
// lists.
class ClearLocalDataTest : public DataCommandTest {
 protected:
  // One row in each of the eleven tables.
  void fill() {
    ok("conversation_create",
       {{"conversation", {{"id", "c"}, {"title", "t"}, {"createdAt", 1}, {"updatedAt", 1}}}});
    // Must follow the conversation above: its id "c" is the foreign key of this message.
    ok("chat_message_create", {{"message",
                                {{"id", "m"},
                                 {"conversationId", "c"},
                                 {"role", "u"},
                                 {"content", "x"},
                                 {"createdAt", 1}}}});
    ok("user_set_one",
       {{"user", {{"id", "local-user-id"}, {"name", "n"}, {"bio", ""}, {"onboarded", true}}}});
    ok("transcription_create",
       {{"transcription", {{"id", "t"}, {"transcript", "x"}, {"timestamp", 1}}}});
    ok("term_create", {{"term",
                        {{"id", "w"},
                         {"createdAt", 1},
                         {"createdByUserId", "u"},
                         {"sourceValue", "a"},
                         {"destinationValue", "b"},
                         {"isReplacement", true},
                         {"isDeleted", false}}}});
    ok("hotkey_save", {{"hotkey", {{"id", "h"}, {"actionName", "dictate"}, {"keys", {"Space"}}}}});
    ok("api_key_create",
       {{"apiKey", {{"id", "k"}, {"name", "n"}, {"provider", "p"}, {"key", "sk"}}}});
    ok("user_preferences_set", {{"preferences", {{"userId", "local-user-id"}}}});
    ok("tone_upsert", {{"tone",
                        {{"id", "s"},
                         {"name", "n"},
                         {"promptTemplate", "p"},
                         {"createdAt", 1},
                         {"sortOrder", 0}}}});
    ok("app_target_upsert", {{"args", {{"id", "a"}, {"name", "n"}}}});
    ok("paired_remote_device_upsert", {{"args", device("d", "n", "t")}});
  }
  // Also the list of failure points: the test of failing deletes puts its trigger on each of these
  // in turn, so a table missing here goes untested in both respects.
  const std::vector<std::string> cleared_ = {"chat_messages",  "conversations",   "user_profiles",
                                             "transcriptions", "terms",           "hotkeys",
                                             "api_keys",       "user_preferences"};
  const std::vector<std::string> kept_ = {"tones", "app_targets", "paired_remote_devices"};
};

TEST_F(ClearLocalDataTest, empties_the_eight_tables_and_keeps_styles_targets_and_devices) {
  fill();
  EXPECT_EQ(ok("clear_local_data"), json(nullptr));
  for (const auto& table : cleared_) EXPECT_EQ(count(table), 0) << table;
  for (const auto& table : kept_) EXPECT_EQ(count(table), 1) << table;
  EXPECT_EQ(ok("transcription_list"), json::array());
  EXPECT_EQ(ok("conversation_list"), json::array());
  EXPECT_EQ(ok("paired_remote_device_list").size(), 1u);
  // Clearing again, with the eight tables already empty, is no error.
  EXPECT_EQ(ok("clear_local_data"), json(nullptr));
}

TEST_F(ClearLocalDataTest, a_failure_in_any_delete_leaves_every_table_as_it_was) {
  // Filled once for all rounds, since each failed clearing must leave the rows in place. A round
  // that lost a row would show in its own counts.
  fill();
  for (const auto& failing : cleared_) {
    SCOPED_TRACE(failing);
    // SQLite fires a delete trigger once per row, so it aborts only because fill() left a row in
    // the table; on an empty table the clearing would succeed.
    sql("CREATE TRIGGER refuse BEFORE DELETE ON " + failing +
        " BEGIN SELECT RAISE(ABORT, 'injected'); END");
    EXPECT_EQ(error("clear_local_data"), "error returned from database: (code: 1811) injected");
    // Each round reuses the name, and a trigger left behind would keep aborting on the earlier
    // table, so it goes before the next one is created.
    sql("DROP TRIGGER refuse");
    for (const auto& table : cleared_) EXPECT_EQ(count(table), 1) << table;
  }
}

TEST_F(ClearLocalDataTest, a_held_write_lock_fails_the_clearing_before_anything_is_deleted) {
  auto options = db::PoolOptions::for_file(db_path());
  // A short wait for the lock, so the refusal comes after about 100 ms rather than after the
  // pool's usual timeout.
  options.connection.busy_timeout = std::chrono::milliseconds(100);
  reopen(options);
  // Has to run before the lock is taken, because these commands write too.
  fill();
  auto holder = open_raw(db_path(), false);
  // BEGIN IMMEDIATE takes the write lock at once, without writing anything, and holds it until the
  // ROLLBACK below. Any other connection that tries to write meanwhile gets code 5 when its
  // timeout runs out.
  ASSERT_TRUE(holder->execute_script("BEGIN IMMEDIATE"));
  EXPECT_EQ(error("clear_local_data"),
            "error returned from database: (code: 5) database is locked");
  ASSERT_TRUE(holder->execute_script("ROLLBACK"));
  for (const auto& table : cleared_) EXPECT_EQ(count(table), 1) << table;
}

}  // namespace
}  // namespace lorvo::testing
