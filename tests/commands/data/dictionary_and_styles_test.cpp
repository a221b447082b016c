// Dictionary terms, writing styles and hotkeys through the dispatcher on a
// real database: soft deletes, update rules, orderings, the one-statement
// style save and the hotkeys' stored key lists.
#include <gtest/gtest.h>

#include <thread>

#include "commands/data/data_fixture.h"
#include "commands/data_frame.h"

namespace lorvo::testing {
namespace {

using RecordCommandsTest = DataCommandTest;

// Builds a complete term whose texts derive from the id, so a test can compare a reply with a
// freshly built term instead of checking fields singly.
json term(const std::string& id, int64_t created_at, bool deleted = false) {
  return {{"id", id},
          {"createdAt", created_at},
          {"createdByUserId", "u1"},
          {"sourceValue", "src " + id},
          {"destinationValue", "dst " + id},
          {"isReplacement", true},
          {"isDeleted", deleted}};
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the
// membership.
std::vector<std::string> ids_of(const json& list) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(item["id"]);
  return out;
}

TEST_F(RecordCommandsTest, terms_list_newest_first_without_soft_deleted_entries) {
  EXPECT_EQ(ok("term_create", {{"term", term("a", 1)}}), term("a", 1));
  ok("term_create", {{"term", term("b", 3)}});
  // Created already deleted, with time 2 between the other two: without the filter the list would
  // read b, hidden, a.
  ok("term_create", {{"term", term("hidden", 2, true)}});
  EXPECT_EQ(ids_of(ok("term_list")), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(
      ok("term_list")[0].dump(),
      R"({"id":"b","createdAt":3,"createdByUserId":"u1","sourceValue":"src b","destinationValue":"dst b","isReplacement":true,"isDeleted":false})");

  EXPECT_EQ(ok("term_delete", {{"id", "b"}}), json(nullptr));
  // Deleting the same term again succeeds as well, so a repeated request does no harm.
  EXPECT_EQ(ok("term_delete", {{"id", "b"}}), json(nullptr));
  EXPECT_EQ(ids_of(ok("term_list")), std::vector<std::string>{"a"});
  // All three rows are still in the table: deleting only marks a term, and the list filters it
  // out.
  EXPECT_EQ(count("terms"), 3);
}

TEST_F(RecordCommandsTest, a_term_update_writes_values_and_flags_but_keeps_creation_fields) {
  // Starts out deleted and with creation time 5, so the update below can show both the restore and
  // the kept time.
  ok("term_create", {{"term", term("a", 5, true)}});
  json changed = term("a", 99);
  changed["createdByUserId"] = "someone else";
  changed["sourceValue"] = "new";
  changed["isReplacement"] = false;
  EXPECT_EQ(ok("term_update", {{"term", changed}}), changed);  // echoed as given
  auto listed = ok("term_list");                               // restored by isDeleted false
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["createdAt"], 5);
  EXPECT_EQ(listed[0]["createdByUserId"], "u1");
  EXPECT_EQ(listed[0]["sourceValue"], "new");
  EXPECT_EQ(listed[0]["isReplacement"], false);
  // An update of an unknown id echoes its argument without an error and inserts nothing, as the
  // count of 1 confirms.
  EXPECT_EQ(ok("term_update", {{"term", term("missing", 1)}}), term("missing", 1));
  EXPECT_EQ(count("terms"), 1);
  // The column is an integer, and 2 must read as true just like 1.
  sql("UPDATE terms SET is_replacement = 2");
  EXPECT_EQ(ok("term_list")[0]["isReplacement"], true);
}

// The template holds a newline, a tab, quotes and a non-ASCII sign, so equality checks also cover
// the escaping on the way in and out.
json tone(const std::string& id, int64_t created_at, int64_t sort_order,
          const std::string& name = "Style") {
  return {{"id", id},
          {"name", name},
          {"promptTemplate", "Rewrite:\n\t\"{text}\" ✓"},
          {"createdAt", created_at},
          {"sortOrder", sort_order}};
}

TEST_F(RecordCommandsTest, styles_list_by_sort_order_then_creation_time) {
  // z and y share sort order 0 and are ordered by their times 3 and 9; x has the middle time, 5,
  // but comes last because its sort order is 2.
  ok("tone_upsert", {{"tone", tone("x", 5, 2)}});
  ok("tone_upsert", {{"tone", tone("y", 9, 0)}});
  ok("tone_upsert", {{"tone", tone("z", 3, 0)}});
  EXPECT_EQ(ids_of(ok("tone_list")), (std::vector<std::string>{"z", "y", "x"}));
  EXPECT_EQ(ok("tone_get", {{"id", "x"}}), tone("x", 5, 2));
  EXPECT_EQ(ok("tone_delete", {{"id", "x"}}), json(nullptr));
  EXPECT_EQ(ok("tone_get", {{"id", "x"}}), json(nullptr));
}

TEST_F(RecordCommandsTest, saving_a_style_stamps_new_ones_and_keeps_the_stored_creation_time) {
  // Read before the first save, so a time stamped by the command cannot be lower.
  int64_t before = *commands::timestamp_millis_at(std::chrono::system_clock::now());
  auto stamped = ok("tone_upsert", {{"tone", tone("new", 0, 1)}});
  EXPECT_GE(stamped["createdAt"].get<int64_t>(), before);
  // A negative time is treated like zero: it is replaced by the current time.
  EXPECT_GE(ok("tone_upsert", {{"tone", tone("negative", -5, 1)}})["createdAt"].get<int64_t>(),
            before);
  EXPECT_EQ(ok("tone_upsert", {{"tone", tone("given", 1234, 1)}})["createdAt"], 1234);

  // The request says 777, yet the reply carries the stored 1234: the time counts only when the
  // style is new, while name and order are overwritten.
  auto updated = ok("tone_upsert", {{"tone", tone("given", 777, 4, "Renamed")}});
  EXPECT_EQ(updated, tone("given", 1234, 4, "Renamed"));
  EXPECT_EQ(ok("tone_get", {{"id", "given"}}), updated);
}

TEST_F(RecordCommandsTest, two_saves_of_one_new_style_at_once_both_succeed) {
  for (int round = 0; round < 20; ++round) {
    std::string id = "race" + std::to_string(round);
    // Both start as failures, so a thread that never stored its reply would be noticed.
    Result<json> first = fail("not run"), second = fail("not run");
    // The two threads write to separate results, which are read only after both joins. Twenty
    // rounds raise the chance that the saves really overlap.
    std::thread a([&] { first = call("tone_upsert", {{"tone", tone(id, 10, 1, "A")}}); });
    std::thread b([&] { second = call("tone_upsert", {{"tone", tone(id, 20, 2, "B")}}); });
    a.join();
    b.join();
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
  }
  // One row per round: the second save of an id must update the row, not add another.
  EXPECT_EQ(count("tones"), 20);
}

TEST_F(RecordCommandsTest, style_arguments_out_of_range_or_mistyped_write_nothing) {
  json big = tone("t", 1, 1);
  // One above the largest 32-bit signed integer, 2147483647, so it must be refused rather than
  // wrapped to a negative order.
  big["sortOrder"] = 2147483648LL;
  EXPECT_EQ(error("tone_upsert", {{"tone", big}}),
            "invalid args `tone` for command `tone_upsert`: invalid value: integer `2147483648`, "
            "expected i32");
  json text_time = tone("t", 1, 1);
  // A number in quotes is not converted; the type has to match.
  text_time["createdAt"] = "1";
  EXPECT_EQ(
      error("tone_upsert", {{"tone", text_time}}),
      "invalid args `tone` for command `tone_upsert`: invalid type: string \"1\", expected i64");
  json no_template = tone("t", 1, 1);
  no_template.erase("promptTemplate");
  EXPECT_EQ(error("tone_upsert", {{"tone", no_template}}),
            "invalid args `tone` for command `tone_upsert`: missing field `promptTemplate`");
  EXPECT_EQ(count("tones"), 0);
}

TEST_F(RecordCommandsTest, hotkeys_store_their_keys_as_compact_json_and_list_by_action_then_id) {
  // A quote and a non-ASCII letter among the keys check that the stored JSON text is escaped and
  // read back correctly.
  json quoted = {{"id", "b"}, {"actionName", "dictate"}, {"keys", {"MetaLeft", "Key\"Q", "Ü"}}};
  EXPECT_EQ(ok("hotkey_save", {{"hotkey", quoted}}), quoted);
  ok("hotkey_save",
     {{"hotkey", {{"id", "a"}, {"actionName", "dictate"}, {"keys", json::array()}}}});
  ok("hotkey_save", {{"hotkey", {{"id", "c"}, {"actionName", "Dictate"}, {"keys", {"Space"}}}}});
  // The comparison is case-sensitive: "Dictate" sorts before "dictate" because capitals come first
  // in byte order. The two equal names are then ordered by id.
  EXPECT_EQ(ids_of(ok("hotkey_list")), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(ok("hotkey_list")[2], quoted);
  // Saving under an existing id replaces its name and keys, so the count stays at 3.
  ok("hotkey_save",
     {{"hotkey", {{"id", "c"}, {"actionName", "dictate"}, {"keys", {"MetaLeft", "Space"}}}}});
  auto conn = open_raw(db_path(), false);
  EXPECT_EQ(
      *conn->fetch_one("SELECT keys FROM hotkeys WHERE id = 'c'")->get<std::string>(size_t{0}),
      R"(["MetaLeft","Space"])");
  EXPECT_EQ(count("hotkeys"), 3);
  EXPECT_EQ(ok("hotkey_delete", {{"id", "c"}}), json(nullptr));
  EXPECT_EQ(count("hotkeys"), 2);
}

TEST_F(RecordCommandsTest, a_damaged_key_list_fails_the_hotkey_list_until_saved_again) {
  ok("hotkey_save", {{"hotkey", {{"id", "a"}, {"actionName", "x"}, {"keys", {"Space"}}}}});
  // Valid JSON, but its element is a number where a key name is expected.
  sql("UPDATE hotkeys SET keys = '[1]'");
  // rfind with position 0 is a prefix test; the rest of the message is left open.
  EXPECT_EQ(error("hotkey_list").rfind("error occurred while decoding: ", 0), 0u);
  // The save overwrites the damaged list without having to read it, which makes the whole list
  // usable again.
  ok("hotkey_save", {{"hotkey", {{"id", "a"}, {"actionName", "x"}, {"keys", {"Space"}}}}});
  EXPECT_EQ(ok("hotkey_list").size(), 1u);
}

}  // namespace
}  // namespace lorvo::testing
