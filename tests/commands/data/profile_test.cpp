// The user profile, the preferences and the application targets through the
// dispatcher: defaults of absent keys, whole-record writes, row fallbacks
// for damaged values, and the creation time a target keeps.
#include <gtest/gtest.h>

#include <thread>

#include "commands/data/data_fixture.h"

namespace lorvo::testing {
namespace {

using ProfileCommandsTest = DataCommandTest;

// Only these four keys are sent, so whatever else a reply holds came from a default. Dropping
// "bio" is refused, as a test below shows, so a test that wants a valid user should start from
// here and add keys.
json minimal_user(const std::string& id = "local-user-id") {
  return {{"id", id}, {"name", ""}, {"bio", ""}, {"onboarded", false}};
}

// The replies are compared as dumped text, not as values, so the order of the keys and the
// explicit nulls are fixed as well. Adding or moving a field changes this string.
TEST_F(ProfileCommandsTest,
       a_user_set_with_missing_keys_takes_the_defaults_and_reads_back_with_all_keys) {
  json reply = ok("user_set_one", {{"user", minimal_user()}});
  const std::string expected =
      R"({"id":"local-user-id","name":"","bio":"","company":null,"title":null,"onboarded":false,"preferredMicrophone":null,"preferredLanguage":null,"wordsThisMonth":0,"wordsThisMonthMonth":null,"wordsTotal":0,"playInteractionChime":true,"hasFinishedTutorial":false,"hasMigratedPreferredMicrophone":false,"cohort":null,"stylingMode":null,"selectedToneId":null,"activeToneIds":null,"streak":null,"streakRecordedAt":null,"referralSource":null})";
  EXPECT_EQ(reply.dump(), expected);
  EXPECT_EQ(ok("user_get_one").dump(), expected);
  // The raw column is read because the replies cannot tell a stored default from a fallback: a
  // damaged chime value also reads as true. The 1 shows that the default was written into the row.
  auto conn = open_raw(db_path(), false);
  EXPECT_EQ(
      *conn->fetch_one("SELECT play_interaction_chime FROM user_profiles")->get<int64_t>(size_t{0}),
      1);
}

// A write that merged keys would keep the old streak, and one that deleted and reinserted the row
// would lose the legacy column. Both halves of the test are needed to pin an update in place.
TEST_F(ProfileCommandsTest, a_second_user_set_replaces_every_value_and_keeps_the_legacy_columns) {
  json user = minimal_user();
  // activeToneIds is a string that contains JSON text, not a JSON array, and it must come back
  // character for character.
  user.update(
      {{"streak", 4}, {"company", "ACME"}, {"activeToneIds", R"(["a","b"])"}, {"wordsTotal", 99}});
  ok("user_set_one", {{"user", user}});
  // This column has no key in the user record, so it can only be planted with SQL here.
  sql("UPDATE user_profiles SET preferred_transcription_mode = 'legacy'");
  EXPECT_EQ(ok("user_get_one")["activeToneIds"], R"(["a","b"])");
  // streak, company and wordsTotal are left out on purpose: 4 and "ACME" must become null, and 99
  // must fall back to 0.
  json second = minimal_user();
  second["name"] = "Ada";
  ok("user_set_one", {{"user", second}});
  auto read = ok("user_get_one");
  EXPECT_EQ(read["name"], "Ada");
  EXPECT_EQ(read["streak"], nullptr);
  EXPECT_EQ(read["company"], nullptr);
  EXPECT_EQ(read["wordsTotal"], 0);
  auto conn = open_raw(db_path(), false);
  EXPECT_EQ(*conn->fetch_one("SELECT preferred_transcription_mode FROM user_profiles")
                 ->get<std::string>(size_t{0}),
            "legacy");
}

// SQLite keeps text that does not look like a number as text even in an integer column, which is
// how such rows can exist. One bad value must cost only its own field, not the whole read.
TEST_F(ProfileCommandsTest, damaged_profile_values_read_as_their_fallbacks) {
  ok("user_set_one", {{"user", minimal_user()}});
  sql("UPDATE user_profiles SET play_interaction_chime = 'yes', words_total = 'many', "
      "has_finished_tutorial = 2, "
      "streak = 'x'");
  auto read = ok("user_get_one");
  EXPECT_EQ(read["playInteractionChime"], true);
  EXPECT_EQ(read["wordsTotal"], 0);
  // 2 is a readable integer, so it counts as true and does not take the default, which is false
  // for this key.
  EXPECT_EQ(read["hasFinishedTutorial"], true);
  EXPECT_EQ(read["streak"], nullptr);
}

TEST_F(ProfileCommandsTest, user_arguments_are_refused_for_missing_or_null_required_keys) {
  // The last case passes an array, which is taken as the record's fields by position. It is
  // refused for its length, since 2 values cannot fill the 21 fields.
  const std::pair<json, std::string> cases[] = {
      {{{"id", "u"}, {"name", "n"}, {"onboarded", true}}, "missing field `bio`"},
      {{{"id", "u"}, {"name", "n"}, {"bio", "b"}, {"onboarded", nullptr}},
       "invalid type: null, expected a boolean"},
      {json::array({"u", "n"}), "invalid length 2, expected struct User with 21 elements"},
  };
  for (const auto& [user, detail] : cases)
    EXPECT_EQ(error("user_set_one", {{"user", user}}),
              "invalid args `user` for command `user_set_one`: " + detail);
  // Null is refused for a required boolean but accepted for an optional text. The single row
  // counted afterwards belongs to this call, so the three refused ones left nothing beside it.
  json nullable = minimal_user();
  nullable["company"] = nullptr;
  EXPECT_TRUE(call("user_set_one", {{"user", nullable}}));
  EXPECT_EQ(count("user_profiles"), 1);
}

TEST_F(ProfileCommandsTest, preferences_fill_defaults_join_languages_and_read_back_in_field_order) {
  // The mix covers a list, a whole number for a fractional field, an explicit null and a plain
  // integer. The keys not named here must be filled in by the command.
  json set = {{"userId", "local-user-id"},
              {"additionalDictationLanguages", {"en", "de"}},
              {"dictationAudioDim", 1},
              {"transcriptionMode", nullptr},
              {"remoteReceiverPort", 4242}};
  json reply = ok("user_preferences_set", {{"preferences", set}});
  EXPECT_EQ(reply["dictationPillVisibility"], "while_active");
  EXPECT_EQ(reply["dictationAudioDim"], 1.0);
  EXPECT_EQ(reply["gpuEnumerationEnabled"], false);
  auto read = ok("user_preferences_get", {{"args", {{"userId", "local-user-id"}}}});
  EXPECT_EQ(read, reply);
  // The object keeps insertion order: with sorted keys it would begin with
  // "additionalDictationLanguages". The size and the two end keys catch a field that is added,
  // dropped or moved to an end.
  ASSERT_EQ(read.size(), 37u);
  EXPECT_EQ(read.begin().key(), "userId");
  EXPECT_EQ((--read.end()).key(), "translationEnabled");
  EXPECT_EQ(read["additionalDictationLanguages"], json::array({"en", "de"}));
  auto conn = open_raw(db_path(), false);
  // The list is stored as one text with "::" between the languages, which is what makes the next
  // test's round trips lossy.
  EXPECT_EQ(*conn->fetch_one("SELECT additional_dictation_languages FROM user_preferences")
                 ->get<std::string>(size_t{0}),
            "en::de");
  // An unknown user gets null, neither an error nor a record of defaults.
  EXPECT_EQ(ok("user_preferences_get", {{"args", {{"userId", "someone-else"}}}}), json(nullptr));
}

// The separator is not escaped: ["a::b"] is stored as "a::b" and splits into two entries, "a" and
// "b". Null and the empty list must stay apart, so a list that was not given does not turn into
// one with no entries.
TEST_F(ProfileCommandsTest, language_lists_round_trip_through_their_joined_text) {
  const std::pair<json, json> cases[] = {
      {json::array(), json::array()},
      {json::array({""}), json::array()},
      {json::array({"", ""}), json::array({"", ""})},
      {json::array({"a::b"}), json::array({"a", "b"})},
      {nullptr, nullptr},
  };
  // The same user is written on each pass, so a list left over from the previous case would show
  // up as a wrong result.
  for (const auto& [given, back] : cases) {
    SCOPED_TRACE(given.dump());
    ok("user_preferences_set",
       {{"preferences", {{"userId", "u"}, {"additionalDictationLanguages", given}}}});
    EXPECT_EQ(
        ok("user_preferences_get", {{"args", {{"userId", "u"}}}})["additionalDictationLanguages"],
        back);
  }
}

TEST_F(ProfileCommandsTest,
       preference_writes_replace_everything_and_damaged_values_read_as_defaults) {
  ok("user_preferences_set",
     {{"preferences", {{"userId", "u"}, {"pasteKeybind", "ctrl+v"}, {"dictationAudioDim", 2.5}}}});
  EXPECT_EQ(ok("user_preferences_get", {{"args", {{"userId", "u"}}}})["dictationAudioDim"], 2.5);
  // Only the user id is sent, so the keybind of the first write must be cleared, not carried over.
  ok("user_preferences_set", {{"preferences", {{"userId", "u"}}}});
  EXPECT_EQ(ok("user_preferences_get", {{"args", {{"userId", "u"}}}})["pasteKeybind"], nullptr);
  // X'01' is a blob, which SQLite does not convert to the column's type, so the text field meets a
  // value of the wrong kind. The 2 is no damage and reads as true.
  sql("UPDATE user_preferences SET is_enterprise = NULL, dictation_audio_dim = NULL, "
      "translation_enabled = 2, "
      "dictation_pill_visibility = X'01'");
  auto read = ok("user_preferences_get", {{"args", {{"userId", "u"}}}});
  EXPECT_EQ(read["isEnterprise"], false);
  EXPECT_EQ(read["dictationAudioDim"], 1.0);
  EXPECT_EQ(read["translationEnabled"], true);
  EXPECT_EQ(read["dictationPillVisibility"], "while_active");
}

TEST_F(ProfileCommandsTest, preference_arguments_are_refused_before_anything_is_stored) {
  // The misspelt "user_id" is not what the message names; the key that is absent is.
  EXPECT_EQ(
      error("user_preferences_set", {{"preferences", {{"user_id", "u"}}}}),
      "invalid args `preferences` for command `user_preferences_set`: missing field `userId`");
  // Leaving this key out gives false, as an earlier test shows, but an explicit null is an error.
  EXPECT_EQ(error("user_preferences_set",
                  {{"preferences", {{"userId", "u"}, {"gpuEnumerationEnabled", nullptr}}}}),
            "invalid args `preferences` for command `user_preferences_set`: invalid type: null, "
            "expected a boolean");
  EXPECT_EQ(count("user_preferences"), 0);
}

TEST_F(ProfileCommandsTest,
       a_target_keeps_the_creation_time_of_its_first_save_and_clears_omitted_settings) {
  // The tone id names no existing style and is still stored and replied as given, so the command
  // does not check that the style exists.
  auto first = ok("app_target_upsert", {{"args",
                                         {{"id", "code"},
                                          {"name", "Code"},
                                          {"pasteKeybind", "ctrl+shift+v"},
                                          {"toneId", "no-such-style"}}}});
  const std::string created = first["createdAt"];
  // 25 is the length of a time in whole seconds: 19 characters for date and time plus 6 for
  // "+00:00". A fraction makes it longer. The length is tested first because substr would throw on
  // a string shorter than 6.
  EXPECT_EQ(created.size() >= 25 && created.substr(created.size() - 6) == "+00:00", true)
      << created;
  EXPECT_EQ(first["toneId"], "no-such-style");
  // Here an array is accepted by position although it is short: id and name are enough, and the
  // omitted trailing settings become null.
  auto second = ok("app_target_upsert", {{"args", json::array({"code", "Code 2"})}});
  // The doubled braces are literal ones for fmt; the only value filled in is the creation time of
  // the first save.
  EXPECT_EQ(
      second.dump(),
      fmt::format(
          R"({{"id":"code","name":"Code 2","createdAt":"{}","toneId":null,"iconPath":null,"pasteKeybind":null}})",
          created));
  EXPECT_EQ(ok("app_target_list"), json::array({second}));
  // An old time planted in the row shows that the reply takes the time from the table. Two quick
  // saves might otherwise match by having the same clock reading.
  sql("UPDATE app_targets SET created_at = '2000-01-01T00:00:00+00:00'");
  EXPECT_EQ(ok("app_target_upsert", {{"args", {{"id", "code"}, {"name", "n"}}}})["createdAt"],
            "2000-01-01T00:00:00+00:00");
}

TEST_F(ProfileCommandsTest, targets_list_newest_first_and_deletes_reply_null) {
  ok("app_target_upsert", {{"args", {{"id", "first"}, {"name", "First"}}}});
  // The two targets need different creation times; with equal ones, newest first would not decide
  // their order.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ok("app_target_upsert", {{"args", {{"id", "second"}, {"name", "Second"}}}});
  auto listed = ok("app_target_list");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], "second");
  EXPECT_EQ(ok("app_target_delete", {{"id", "first"}}), json(nullptr));
  // Deleting an id that is already gone is no error, so a repeated delete gives the same reply.
  EXPECT_EQ(ok("app_target_delete", {{"id", "first"}}), json(nullptr));
  EXPECT_EQ(ok("app_target_list").size(), 1u);
}

}  // namespace
}  // namespace lorvo::testing
