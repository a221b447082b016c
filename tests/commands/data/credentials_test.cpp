// API keys, paired-device secrets and the gateway token: every reply gives
// the credential back in plain, the database file never holds it in plain,
// and no log line shows it.
#include <gtest/gtest.h>

#include "commands/data/data_fixture.h"
#include "utils/key_protection.h"

namespace lorvo::testing {
namespace {

// Drives the API key, paired-device and user preference commands through the dispatcher and looks
// at a credential from three sides: the JSON reply, the raw bytes of the database files and the
// captured log. Requests come from create_key or are written inline, and go through the fixture's
// ok or error. Where a test needs an older or damaged row, it changes the row by raw SQL between
// two commands, on a connection beside the application's pool. The sample credentials are
// distinct, easily searched texts, so a plain substring search settles whether one has leaked.
constexpr const char* kKey = "sk-PLAIN-api-key-4711";
constexpr const char* kOtherKey = "sk-OTHER-api-key-0815";
constexpr const char* kPairingSecret = "pairing-SECRET-c0ffee";
constexpr const char* kGatewayToken = "gateway-TOKEN-deadbeef";

class CredentialCommandsTest : public DataCommandTest {
 protected:
  // Merges `extra` over the default request, so a field given there replaces the default of the
  // same name; the length test passes its own `name` this way. Returns the reply of the create
  // command.
  json create_key(const std::string& id, const std::string& key, json extra = json::object()) {
    json request = {{"id", id}, {"name", "Key " + id}, {"provider", "groq"}, {"key", key}};
    request.update(extra);
    return ok("api_key_create", {{"apiKey", request}});
  }
  // The database file with its write-ahead log, as bytes.
  std::string database_bytes() {
    std::string bytes;
    // In write-ahead mode a fresh commit can sit in the -wal file before it reaches the main file,
    // so a search of the main file alone could miss a secret just written.
    for (const char* suffix : {"", "-wal", "-shm"})
      bytes += read_bytes(db_path().string() + suffix);
    return bytes;
  }
  // Built after the base fixture's constructor has run, so it is in place before the first command
  // of a test but not during the migration.
  LogCapture log_;
};

TEST_F(CredentialCommandsTest,
       a_created_key_replies_in_full_with_its_suffix_and_is_stored_protected) {
  // `transcriptionModel` is sent on purpose: create is expected to drop it, in the reply as well
  // as in the column read below. The update command is the one that sets it.
  auto view = create_key("k1", kKey,
                         {{"baseUrl", "http://127.0.0.1:8080"}, {"transcriptionModel", "ignored"}});
  EXPECT_EQ(view["keyFull"], kKey);
  EXPECT_EQ(view["keySuffix"], "4711");
  EXPECT_EQ(view["baseUrl"], "http://127.0.0.1:8080");
  EXPECT_FALSE(view.contains("transcriptionModel"));
  EXPECT_FALSE(view.contains("includeV1Path"));
  EXPECT_FALSE(view.contains("salt"));
  auto keys = std::vector<std::string>{"id",        "name",    "provider", "createdAt",
                                       "keySuffix", "keyFull", "baseUrl"};
  std::vector<std::string> order;
  // Gathers the field names in the order the reply yields them, so the comparison pins both the
  // exact set and its order. An additional field, such as a hash or ciphertext, would fail it.
  for (auto it = view.begin(); it != view.end(); ++it) order.push_back(it.key());
  EXPECT_EQ(order, keys);
  // The list has to recover the key from its protected columns, and must arrive at the same view
  // that create replied with.
  EXPECT_EQ(ok("api_key_list"), json::array({view}));

  auto conn = open_raw(db_path(), false);
  auto row = conn->fetch_one("SELECT include_v1_path, transcription_model FROM api_keys");
  // Options that were not given are stored as NULL rather than as a default, which matches their
  // absence from the reply.
  EXPECT_TRUE(row->value(0).is_null());
  EXPECT_TRUE(row->value(1).is_null());
  EXPECT_EQ(database_bytes().find(kKey), std::string::npos);
}

TEST_F(CredentialCommandsTest, suffixes_count_characters_and_short_or_empty_keys_are_handled) {
  // A key shorter than four characters is its own suffix.
  EXPECT_EQ(create_key("short", "abc")["keySuffix"], "abc");
  // An empty key is accepted on create, and the suffix field is then left out instead of being an
  // empty string.
  auto empty = create_key("empty", "");
  EXPECT_EQ(empty["keyFull"], "");
  EXPECT_FALSE(empty.contains("keySuffix"));
  // "cødé" is four characters but six bytes in UTF-8. Taking the last four bytes would start in
  // the middle of "ø" and give broken text.
  EXPECT_EQ(create_key("unicode", "key-ünïcødé")["keySuffix"], "cødé");
  // An explicit false is replied as false, unlike an absent flag, which leaves the field out.
  EXPECT_EQ(create_key("flag", "k", {{"includeV1Path", false}})["includeV1Path"], false);
  EXPECT_EQ(error("api_key_create", {{"apiKey", {{"id", "x"}, {"name", "n"}, {"provider", "p"}}}}),
            "invalid args `apiKey` for command `api_key_create`: missing field `key`");
}

TEST_F(CredentialCommandsTest, updates_set_given_fields_keep_the_rest_and_never_clear_a_column) {
  create_key("k", kKey, {{"baseUrl", "http://127.0.0.1:1"}});
  // A null `baseUrl` counts as not given, so the stored address stays.
  auto renamed =
      ok("api_key_update", {{"request", {{"id", "k"}, {"name", "Renamed"}, {"baseUrl", nullptr}}}});
  EXPECT_EQ(renamed["name"], "Renamed");
  EXPECT_EQ(renamed["keyFull"], kKey);
  EXPECT_EQ(renamed["baseUrl"], "http://127.0.0.1:1");
  // Empty text means different things by field: an empty key keeps the stored key and suffix,
  // while an empty `baseUrl` is stored as an empty string.
  auto emptied = ok("api_key_update", {{"request", {{"id", "k"}, {"key", ""}, {"baseUrl", ""}}}});
  EXPECT_EQ(emptied["keyFull"], kKey);
  EXPECT_EQ(emptied["keySuffix"], "4711");
  EXPECT_EQ(emptied["baseUrl"], "");
  // A new key must bring its own suffix with it: 4711 becomes 0815.
  auto rekeyed = ok("api_key_update",
                    {{"request", {{"id", "k"}, {"key", kOtherKey}, {"transcriptionModel", "m"}}}});
  EXPECT_EQ(rekeyed["keyFull"], kOtherKey);
  EXPECT_EQ(rekeyed["keySuffix"], "0815");
  EXPECT_EQ(rekeyed["transcriptionModel"], "m");
  EXPECT_EQ(ok("api_key_list")[0]["keyFull"], kOtherKey);
  EXPECT_EQ(error("api_key_update", {{"request", {{"id", "missing"}, {"name", "x"}}}}),
            "API key not found after update");
  // Both keys are searched for, since the replaced one must not linger in plain in a database page
  // or the log any more than the new one.
  const std::string bytes = database_bytes();
  EXPECT_EQ(bytes.find(kKey), std::string::npos);
  EXPECT_EQ(bytes.find(kOtherKey), std::string::npos);
}

// A key stored while the built-in phrase protected keys still lists in full,
// and its next write protects it under the secret in force.
TEST_F(CredentialCommandsTest,
       a_key_of_the_built_in_phrase_opens_and_is_resealed_on_its_next_write) {
  // Only supplies a row with valid other columns; its three protection columns are overwritten
  // below.
  create_key("k", kKey);
  system::crypto::Bytes builtin(system::crypto::kDefaultFallbackSecret.begin(),
                                system::crypto::kDefaultFallbackSecret.end());
  // A fixed salt gives the old row a known value, so a changed salt later proves that the key was
  // protected again.
  system::crypto::Bytes salt(16, 7);
  auto old = system::crypto::protect_api_key_with(builtin, salt, kOtherKey);
  sql("UPDATE api_keys SET salt = '" + old.salt + "', key_hash = '" + old.key_hash +
      "', key_ciphertext = '" + old.key_ciphertext + "'");
  EXPECT_EQ(ok("api_key_list")[0]["keyFull"], kOtherKey);
  // The request names no key, so the new protection has to come from opening the stored one first.
  auto renamed = ok("api_key_update", {{"request", {{"id", "k"}, {"name", "Renamed"}}}});
  EXPECT_EQ(renamed["keyFull"], kOtherKey);
  auto conn = open_raw(db_path(), false);
  auto row = conn->fetch_one("SELECT salt, key_hash, key_ciphertext FROM api_keys");
  auto salt_now = *row->get<std::string>(0);
  EXPECT_NE(salt_now, old.salt) << "protected anew";
  // The arguments are salt, ciphertext, hash, while the SELECT returns salt, hash, ciphertext;
  // hence column 2 is passed before column 1.
  auto opened =
      system::crypto::open_api_key(salt_now, *row->get<std::string>(2), *row->get<std::string>(1));
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(opened->key, kOtherKey);
  // The flag tells which secret opened the key: false means the row no longer depends on the
  // built-in phrase.
  EXPECT_FALSE(opened->needs_reseal);
}

TEST_F(CredentialCommandsTest, over_long_text_is_refused_with_its_field_and_nothing_is_stored) {
  create_key("k", kKey);
  // 1 << 20 is 1,048,576 characters, far over the bound of 4096 for a key.
  const std::string megabyte(1 << 20, 'k');
  struct Case {
    const char* command;
    json args;
    std::string error;
  };
  const Case cases[] = {
      {"api_key_create",
       {{"apiKey", {{"id", "big"}, {"name", "n"}, {"provider", "groq"}, {"key", megabyte}}}},
       "invalid args `apiKey` for command `api_key_create`: field `key` is longer than 4096 "
       "characters"},
      {"api_key_update",
       {{"request", {{"id", "k"}, {"transcriptionModel", std::string(257, 'm')}}}},
       "invalid args `request` for command `api_key_update`: field `transcriptionModel` is "
       "longer than 256 characters"},
      {"api_key_update",
       {{"request", {{"id", "k"}, {"key", megabyte}}}},
       "invalid args `request` for command `api_key_update`: field `key` is longer than 4096 "
       "characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(error(c.command, c.args), c.error) << c.command;
  // Characters, not bytes: 256 two-byte characters are within the bound.
  std::string name;
  for (int i = 0; i < 256; ++i) name += "é";
  EXPECT_EQ(create_key("wide", "k", {{"name", name}})["name"], name);
  // One more makes 257 characters (514 bytes), the first length that is refused.
  name += "é";
  EXPECT_EQ(error("api_key_create",
                  {{"apiKey", {{"id", "wider"}, {"name", name}, {"provider", "groq"}, {"key", "k"}}}}),
            "invalid args `apiKey` for command `api_key_create`: field `name` is longer than 256 "
            "characters");

  auto keys = ok("api_key_list");
  // Only the two accepted creates may show up; "big" and "wider" must have left no row.
  ASSERT_EQ(keys.size(), 2u) << keys.dump();
  for (const auto& key : keys) {
    EXPECT_TRUE(key["id"] == "k" || key["id"] == "wide") << key.dump();
    if (key["id"] != "k") continue;
    EXPECT_EQ(key["keyFull"], kKey) << "the refused update left the key as it was";
    EXPECT_FALSE(key.contains("transcriptionModel"));
  }
}

TEST_F(CredentialCommandsTest, keys_list_newest_first_and_a_damaged_one_is_listed_without_its_key) {
  create_key("old", kKey);
  create_key("new", kOtherKey);
  // Sets the times by hand, because two creates in quick succession could carry the same time and
  // leave their order open.
  sql("UPDATE api_keys SET created_at = 1 WHERE id = 'old'; UPDATE api_keys SET created_at = 2 "
      "WHERE id = 'new'");
  // Asterisks are not in the base64 alphabet, so decoding fails before any decryption is tried.
  sql("UPDATE api_keys SET key_ciphertext = '***' WHERE id = 'old'");
  auto listed = ok("api_key_list");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["keyFull"], kOtherKey);
  EXPECT_EQ(listed[1]["id"], "old");
  EXPECT_FALSE(listed[1].contains("keyFull"));
  // The suffix survives the damaged ciphertext, so it is kept apart from it and the user can still
  // tell which key is affected.
  EXPECT_EQ(listed[1]["keySuffix"], "4711");
  EXPECT_TRUE(log_.contains("Failed to reveal API key old: invalid base64 data: "));
  // Deleting does not need the key to open, so a damaged entry can still be removed.
  EXPECT_EQ(ok("api_key_delete", {{"id", "old"}}), json(nullptr));
  EXPECT_EQ(ok("api_key_list").size(), 1u);
}

TEST_F(CredentialCommandsTest, a_paired_device_secret_reads_back_in_plain_and_is_sealed_at_rest) {
  json device = {{"id", "mac"},
                 {"name", "Desk"},
                 {"platform", "linux"},
                 {"role", "receiver"},
                 {"sharedSecret", kPairingSecret},
                 {"pairedAt", "2024-05-01T12:00:00+00:00"}};
  json stored = ok("paired_remote_device_upsert", {{"args", device}});
  // Comparing the dumped text pins the field order too, and the values filled in for what the
  // request left out: two nulls and `trusted` false.
  EXPECT_EQ(
      stored.dump(),
      R"({"id":"mac","name":"Desk","platform":"linux","role":"receiver","sharedSecret":"pairing-SECRET-c0ffee","pairedAt":"2024-05-01T12:00:00+00:00","lastSeenAt":null,"lastKnownAddress":null,"trusted":false})");
  EXPECT_EQ(ok("paired_remote_device_list"), json::array({stored}));
  EXPECT_EQ(database_bytes().find(kPairingSecret), std::string::npos);
  // A secret stored before sealing existed reads as itself.
  sql("UPDATE paired_remote_devices SET shared_secret = 'legacy-plain'");
  EXPECT_EQ(ok("paired_remote_device_list")[0]["sharedSecret"], "legacy-plain");
}

TEST_F(CredentialCommandsTest, the_gateway_token_reads_back_in_plain_and_is_sealed_at_rest) {
  json prefs = {{"userId", "local-user-id"}, {"openclawToken", kGatewayToken}};
  EXPECT_EQ(ok("user_preferences_set", {{"preferences", prefs}})["openclawToken"], kGatewayToken);
  auto read = ok("user_preferences_get", {{"args", {{"userId", "local-user-id"}}}});
  EXPECT_EQ(read["openclawToken"], kGatewayToken);
  EXPECT_EQ(database_bytes().find(kGatewayToken), std::string::npos);
  // Puts plain text where the sealed token was; such a value is expected to be returned unchanged.
  sql("UPDATE user_preferences SET openclaw_token = 'legacy-token'");
  EXPECT_EQ(ok("user_preferences_get", {{"args", {{"userId", "local-user-id"}}}})["openclawToken"],
            "legacy-token");
}

TEST_F(CredentialCommandsTest, no_log_line_shows_a_credential) {
  create_key("k", kKey);
  ok("api_key_update", {{"request", {{"id", "k"}, {"key", kOtherKey}}}});
  // Damages the salt so that the following list cannot open the key and has to log a failure, the
  // moment when a credential could slip into a message.
  sql("UPDATE api_keys SET salt = 'not base64!'");
  ok("api_key_list");
  ok("paired_remote_device_upsert", {{"args",
                                      {{"id", "d"},
                                       {"name", "n"},
                                       {"platform", "p"},
                                       {"role", "sender"},
                                       {"sharedSecret", kPairingSecret},
                                       {"pairedAt", "t"}}}});
  ok("user_preferences_set",
     {{"preferences", {{"userId", "u"}, {"openclawToken", kGatewayToken}}}});
  // The id "k" is taken, so this create fails while its request carries a key in plain.
  error("api_key_create",
        {{"apiKey", {{"id", "k"}, {"name", "n"}, {"provider", "p"}, {"key", kKey}}}});
  ASSERT_FALSE(log_.lines().empty());  // the reveal failure was logged
  for (const auto& line : log_.messages()) {
    for (const char* secret : {kKey, kOtherKey, kPairingSecret, kGatewayToken})
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace lorvo::testing
