// Records to rows and back on a migrated file: the conversions, the lenient
// and the strict readings, and credentials that never lie in the file in the
// clear.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "db/api_key_queries.h"
#include "db/app_target_queries.h"
#include "db/conversation_queries.h"
#include "db/hotkey_queries.h"
#include "db/migrations.h"
#include "db/paired_remote_device_queries.h"
#include "db/pool.h"
#include "db/preferences_queries.h"
#include "db/term_queries.h"
#include "db/test_db.h"
#include "db/tone_queries.h"
#include "db/transcription_queries.h"
#include "db/user_queries.h"
#include "utils/key_protection.h"

namespace lorvo::db {
namespace {
using testing::TempDir;
namespace tq = transcription_queries;

// A migrated database in its own temporary folder, one per test. The folder is declared before the
// pool, and members are destroyed in reverse order, so the pool goes first and its file is no
// longer in use when the folder is deleted.
struct Database {
  TempDir dir;
  std::shared_ptr<Pool> pool;
  // The migrations run before the pool opens, so every pooled connection meets the finished
  // schema. A failed migration is thrown, because a constructor has no result to return, and the
  // test ends there instead of failing later on a missing table.
  Database() {
    auto migrated = run_migrations(dir / "lorvo.db");
    if (!migrated) throw std::runtime_error(migrated.error());
    pool = *Pool::open(PoolOptions::for_file(dir / "lorvo.db"));
  }
  // Arranges rows as literal SQL, which can hold values the params functions would not write, such
  // as blobs in text columns. The text may hold several statements, and an error is thrown so that
  // no test goes on with half of its rows.
  void sql(const std::string& text) {
    auto conn = pool->acquire();
    auto r = (*conn)->execute_script(text);
    if (!r) throw std::runtime_error(r.error().to_string());
  }
  // Hands back a raw row, before any row_to_ conversion, so a test can look at the stored form or
  // feed the conversion itself. The query has to succeed and yield a row, since the result is
  // dereferenced without a check.
  Row row(const std::string& query, const Params& params = {}) {
    return *pool->fetch_one(query, params);
  }
};

// The column list comes from the query module, while the 21 placeholders are written out here.
// Both have to agree in number and order with what transcription_params binds; a new column needs
// a new placeholder.
const std::string kInsertTranscription = fmt::format(
    "INSERT INTO transcriptions ({}) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
    "?13, ?14, "
    "?15, ?16, ?17, ?18, ?19, ?20, ?21)",
    tq::kColumns);

// Sets every field the 21 columns stand for, audio taking two of them (path and duration), so a
// column bound or read in the wrong place shows up as a difference in the final comparison.
TEST(TranscriptionRows, round_trip_every_field) {
  Database db;
  domain::transcription::Transcription t{.id = "t1", .transcript = "hello", .timestamp = 42};
  t.audio = domain::transcription::TranscriptionAudioSnapshot{"/audio/t1.wav", 1200};
  t.model_size = "base";
  t.inference_device = "cpu";
  t.raw_transcript = "helo";
  t.sanitized_transcript = "hello";
  t.transcription_prompt = "p";
  t.post_process_prompt = "pp";
  t.transcription_api_key_id = "k1";
  t.post_process_api_key_id = "k2";
  t.transcription_mode = "api";
  t.post_process_mode = "none";
  t.post_process_device = "gpu";
  t.transcription_duration_ms = 300;
  // A stored 0 must come back as 0 and not as a missing duration.
  t.postprocess_duration_ms = 0;
  // The quote needs escaping inside the JSON text and the accented letter does not: the stored
  // column is expected to hold it as plain UTF-8, not as an escape sequence.
  t.warnings = std::vector<std::string>{"slow \"network\"", "\u00e9"};
  t.remote_status = "delivered";
  t.remote_device_id = "dev";
  ASSERT_TRUE(db.pool->execute(kInsertTranscription, tq::transcription_params(t)));
  // Leaves everything optional unset. Its timestamp of 1 is lower than 42, so it is the second of
  // the two rows when they are listed.
  auto minimal = domain::transcription::Transcription{.id = "t0", .transcript = "", .timestamp = 1};
  ASSERT_TRUE(db.pool->execute(kInsertTranscription, tq::transcription_params(minimal)));
  EXPECT_EQ(*db.row("SELECT warnings_json FROM transcriptions WHERE id = 't1'").get<std::string>(0),
            R"(["slow \"network\"","é"])");
  // Absent warnings are stored as SQL NULL, not as the text "[]" or "null", which keeps them apart
  // from a list that is present but empty.
  EXPECT_TRUE(
      db.row("SELECT warnings_json FROM transcriptions WHERE id = 't0'").value(0).is_null());
  auto listed = tq::fetch_transcriptions(*db.pool, 20, 0);
  ASSERT_TRUE(listed) << listed.error().to_string();
  EXPECT_EQ(*listed, (std::vector<domain::transcription::Transcription>{t, minimal}));
  EXPECT_EQ(*tq::count_transcriptions(*db.pool), 2);
}

TEST(TranscriptionRows, audio_and_warnings_read_leniently_other_columns_strictly) {
  Database db;
  // The timestamps fall from 5 to 2 in the order of the rows, so the newest-first listing returns
  // them in this order and the indexes below match the lines here.
  db.sql(
      "INSERT INTO transcriptions (id, transcript, timestamp, audio_path, audio_duration_ms, "
      "warnings_json) VALUES"
      " ('no-duration', 'a', 5, '/p.wav', NULL, NULL),"
      " ('duration-only', 'b', 4, NULL, 900, 'not json'),"
      " ('empty-warnings', 'c', 3, NULL, NULL, '[]'),"
      " ('mixed-warnings', 'd', 2, NULL, NULL, '[\"x\", 1]');");
  auto listed = tq::fetch_transcriptions(*db.pool, 10, 0);
  ASSERT_TRUE(listed) << listed.error().to_string();
  ASSERT_EQ(listed->size(), 4u);
  // A path with a NULL duration still counts as audio, with the duration read as 0.
  EXPECT_EQ((*listed)[0].audio, (domain::transcription::TranscriptionAudioSnapshot{"/p.wav", 0}));
  EXPECT_FALSE((*listed)[1].audio) << "a duration without a path is no audio";
  EXPECT_FALSE((*listed)[1].warnings) << "unparsable warnings are dropped, the row stays";
  // An empty JSON list stays a present, empty list, unlike the NULL and the unparsable text, which
  // read as no warnings.
  EXPECT_EQ((*listed)[2].warnings, std::vector<std::string>{});
  // One element that is not a string drops the whole list: the "x" beside the 1 is not kept on its
  // own.
  EXPECT_FALSE((*listed)[3].warnings);
  // Unset fields are left out of the JSON altogether instead of being written as null.
  EXPECT_EQ(domain::transcription::to_json((*listed)[1]).dump(),
            R"({"id":"duration-only","transcript":"b","timestamp":4})");

  // SQLite does not turn a blob into text on insert, so model_size really holds a BLOB. This one
  // row makes the whole listing fail, although the four rows from before would still read.
  db.sql(
      "INSERT INTO transcriptions (id, transcript, timestamp, model_size) VALUES ('bad', 'e', 1, "
      "x'00')");
  auto failed = tq::fetch_transcriptions(*db.pool, 10, 0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(),
            "error occurred while decoding column \"model_size\": mismatched types: expected TEXT, "
            "found BLOB");
}

TEST(TranscriptionRows, pages_come_newest_first) {
  Database db;
  // With i from 0 to 6, (i * 3) % 7 gives 0, 3, 6, 2, 5, 1, 4: each timestamp once and out of
  // order, so a page in insertion order could not pass for a sorted one.
  for (int i = 0; i < 7; ++i)
    ASSERT_TRUE(db.pool->execute(
        kInsertTranscription,
        tq::transcription_params(
            {.id = "t" + std::to_string(i), .transcript = "x", .timestamp = (i * 3) % 7})));
  struct Case {
    int64_t limit, offset;
    std::vector<int64_t> timestamps;
  };
  // Offset 5 skips 6, 5, 4, 3 and 2, which leaves a short page of 1 and 0. A limit of 0 and an
  // offset past the last row are both empty pages, not errors.
  for (const auto& c :
       {Case{3, 0, {6, 5, 4}}, Case{3, 5, {1, 0}}, Case{0, 0, {}}, Case{5, 7, {}}}) {
    auto page = tq::fetch_transcriptions(*db.pool, c.limit, c.offset);
    ASSERT_TRUE(page);
    std::vector<int64_t> got;
    for (const auto& t : *page) got.push_back(t.timestamp);
    EXPECT_EQ(got, c.timestamps) << c.limit << "/" << c.offset;
  }
}

TEST(HotkeyRows, keys_are_compact_json_and_bad_keys_fail_the_row) {
  EXPECT_EQ(*hotkey_queries::serialize_keys({"MetaLeft", "Space"}), R"(["MetaLeft","Space"])");
  EXPECT_EQ(*hotkey_queries::serialize_keys({}), "[]");
  // A quote, a letter outside ASCII and a name in the form of a call: key names are carried as
  // opaque text and must survive both directions unchanged.
  std::vector<std::string> odd = {"Quote\"", "\u00c4", "Unknown(300)"};
  EXPECT_EQ(*hotkey_queries::deserialize_keys(*hotkey_queries::serialize_keys(odd)), odd);
  // Text that is no JSON, an object, a list of numbers and a bare string. The last three parse as
  // JSON, so the check has to cover the shape as well as the syntax.
  for (const char* bad : {"not json", "{\"a\":1}", "[1]", "\"Space\""}) {
    auto keys = hotkey_queries::deserialize_keys(bad);
    ASSERT_FALSE(keys) << bad;
    // rfind with position 0 can match only at the start, so this tests for a prefix and leaves the
    // parser's own wording after it open.
    EXPECT_EQ(keys.error().to_string().rfind("error occurred while decoding: ", 0), 0u)
        << keys.error().to_string();
  }
  Database db;
  // The second row stores keys that are not JSON. The insert accepts them, and the fault surfaces
  // when the row is converted.
  db.sql(
      "INSERT INTO hotkeys VALUES ('h1', 'dictate', '[\"MetaLeft\"]'), ('h2', 'open-chat', "
      "'oops')");
  auto good = hotkey_queries::row_to_hotkey(
      db.row("SELECT id, action_name, keys FROM hotkeys WHERE id = 'h1'"));
  EXPECT_EQ(*good, (domain::hotkey::Hotkey{"h1", "dictate", {"MetaLeft"}}));
  EXPECT_FALSE(hotkey_queries::row_to_hotkey(
      db.row("SELECT id, action_name, keys FROM hotkeys WHERE id = 'h2'")));
}

TEST(SimpleRows, map_by_column_name_with_flags_as_non_zero) {
  Database db;
  // These inserts name no columns, so the values follow the order of the tables as the migrations
  // leave them. The term's flag stored as 2 has to read as true, which a comparison with 1 would
  // miss.
  db.sql(
      "INSERT INTO terms VALUES ('t', 5, 'u', 'teh', 'the', 0, 2);"
      "INSERT INTO tones VALUES ('w', 'Pirate', 'Arr', 9, -1);"
      "INSERT INTO app_targets VALUES ('a', 'Mail', '2024-01-01T00:00:00Z', NULL, '/i.png', NULL);"
      "INSERT INTO conversations VALUES ('c', 'Chat', 1, 2);"
      "INSERT INTO chat_messages VALUES ('m', 'c', 'user', 'hi', 3, NULL);");
  // Columns in an order of the statement's choosing: mapping is by name.
  EXPECT_EQ(*term_queries::row_to_term(
                db.row("SELECT is_deleted, is_replacement, destination_value, source_value,"
                       " created_by_user_id, created_at, id FROM terms")),
            (domain::term::Term{"t", 5, "u", "teh", "the", true, false}));
  EXPECT_EQ(*tone_queries::row_to_tone(db.row("SELECT * FROM tones")),
            (domain::tone::Tone{"w", "Pirate", "Arr", 9, -1}));
  EXPECT_EQ(app_target_queries::row_to_app_target(db.row("SELECT * FROM app_targets"))->icon_path,
            "/i.png");
  EXPECT_EQ(*conversation_queries::row_to_conversation(db.row("SELECT * FROM conversations")),
            (domain::conversation::Conversation{"c", "Chat", 1, 2}));
  EXPECT_FALSE(
      chat_message_queries::row_to_chat_message(db.row("SELECT * FROM chat_messages"))->metadata);
  // SQLite integers hold 64 bits, so 3000000000 is stored without complaint, but it is above
  // 2147483647. The conversion refuses the row instead of cutting the number down to a wrong sort
  // order.
  db.sql("UPDATE tones SET sort_order = 3000000000");
  EXPECT_EQ(tone_queries::row_to_tone(db.row("SELECT * FROM tones")).error().to_string(),
            "error occurred while decoding column \"sort_order\": value 3000000000 is out of range "
            "for a 32-bit integer");
  // A column the statement did not select is an error that carries its name, distinct from a
  // column that is present and NULL.
  auto missing = term_queries::row_to_term(db.row("SELECT id FROM terms"));
  EXPECT_EQ(missing.error().to_string(), "no column found for name: created_at");
}

TEST(PreferencesRows, additional_languages_split_at_every_separator) {
  using preferences_queries::deserialize_additional_languages;
  using preferences_queries::serialize_additional_languages;
  using L = std::optional<std::vector<std::string>>;
  // NULL means no list and the empty text an empty list, while "::" is two empty entries. Adjacent
  // separators keep the empty entry between them, so "a::::b" has three parts, and spaces around
  // an entry are not trimmed.
  const std::pair<std::optional<std::string>, L> cases[] = {
      {std::nullopt, std::nullopt},
      {"", L{std::vector<std::string>{}}},
      {"en", L{std::vector<std::string>{"en"}}},
      {"en::de", L{std::vector<std::string>{"en", "de"}}},
      {"::", L{std::vector<std::string>{"", ""}}},
      {"a::::b", L{std::vector<std::string>{"a", "", "b"}}},
      {" en :: de ", L{std::vector<std::string>{" en ", " de "}}},
  };
  for (const auto& [text, list] : cases)
    EXPECT_EQ(deserialize_additional_languages(text), list) << text.value_or("NULL");
  EXPECT_EQ(serialize_additional_languages(L{std::vector<std::string>{"en", "de"}}), "en::de");
  // A list holding one empty string is written as the same text that reads as an empty list above,
  // so it does not come back as it went in.
  EXPECT_EQ(serialize_additional_languages(L{std::vector<std::string>{""}}), "");
  EXPECT_EQ(serialize_additional_languages(L{std::vector<std::string>{"", ""}}), "::");
  EXPECT_EQ(serialize_additional_languages(std::nullopt), std::nullopt);
}

TEST(PreferencesRows, damaged_columns_read_as_their_defaults) {
  Database db;
  // Damages each column in its own way: NULL where a value is expected, a flag of 2, blobs in text
  // columns, and words in place of a port number. The row as a whole must still load.
  db.sql(
      "INSERT INTO user_preferences (user_id, is_enterprise, dictation_audio_dim, "
      "gpu_enumeration_enabled,"
      " dictation_pill_visibility, remote_receiver_port, transcription_mode, openclaw_token)"
      " VALUES ('u', NULL, NULL, 2, x'07', 'not a port', x'01', 'plain-token')");
  auto p = preferences_queries::row_to_preferences(db.row("SELECT * FROM user_preferences"));
  ASSERT_TRUE(p) << p.error().to_string();
  EXPECT_FALSE(p->is_enterprise);
  // NULL falls back to 1.0 here, whereas the unreadable port and mode below have no default value
  // and read as absent.
  EXPECT_EQ(p->dictation_audio_dim, 1.0);
  EXPECT_TRUE(p->gpu_enumeration_enabled);
  EXPECT_EQ(p->dictation_pill_visibility, "while_active");
  EXPECT_FALSE(p->remote_receiver_port);
  EXPECT_FALSE(p->transcription_mode);
  EXPECT_EQ(p->openclaw_token, "plain-token") << "a value stored before sealing reads as the token";
}

TEST(PreferencesRows, round_trip_with_the_token_sealed) {
  Database db;
  // The fields set below differ from what an untouched or damaged column would give (0.25 against
  // a default of 1.0, for example), so a value lost on the way cannot be hidden by a fallback.
  domain::preferences::UserPreferences p{.user_id = "local-user-id"};
  p.openclaw_token = "gw-token-123";
  p.additional_dictation_languages = std::vector<std::string>{"en", "de"};
  p.dictation_audio_dim = 0.25;
  p.remote_receiver_port = 4567;
  p.incognito_mode_enabled = true;
  // Names 37 columns in the order preferences_params binds them. The same string serves the insert
  // and the select, and the token is the thirteenth name, at index 12 of the params.
  std::string columns =
      "user_id, transcription_mode, transcription_api_key_id, transcription_device, "
      "transcription_model_size, "
      "post_processing_mode, post_processing_api_key_id, post_processing_ollama_url, "
      "post_processing_ollama_model, "
      "agent_mode, agent_mode_api_key_id, openclaw_gateway_url, openclaw_token, active_tone_id, "
      "got_started_at, "
      "gpu_enumeration_enabled, paste_keybind, last_seen_feature, is_enterprise, "
      "language_switch_enabled, "
      "secondary_dictation_language, active_dictation_language, additional_dictation_languages, "
      "preferred_microphone, "
      "ignore_update_dialog, incognito_mode_enabled, incognito_mode_include_in_stats, "
      "dictation_pill_visibility, "
      "use_new_backend, realtime_output_enabled, remote_output_enabled, remote_target_device_id, "
      "remote_receiver_port, "
      "remote_receiver_auto_start, dictation_audio_dim, translation_target_language, "
      "translation_enabled";
  std::string placeholders;
  // Builds "?1, ?2, ..., ?37". The bound has to change together with the column list and the
  // params.
  for (int i = 1; i <= 37; ++i) placeholders += (i > 1 ? ", ?" : "?") + std::to_string(i);
  ASSERT_TRUE(db.pool->execute(
      "INSERT INTO user_preferences (" + columns + ") VALUES (" + placeholders + ")",
      preferences_queries::preferences_params(p)));
  // Reads the raw column, because row_to_preferences would already have opened the token again and
  // hidden whether it was sealed.
  auto stored =
      *db.row("SELECT openclaw_token, additional_dictation_languages FROM user_preferences")
           .get<std::string>(0);
  EXPECT_TRUE(system::crypto::is_sealed(stored));
  EXPECT_EQ(
      *db.row("SELECT additional_dictation_languages FROM user_preferences").get<std::string>(0),
      "en::de");
  // The conversion opens the token, so the record read back equals p with its plain token, even
  // though the column holds sealed text.
  auto back = preferences_queries::row_to_preferences(
      db.row("SELECT " + columns + " FROM user_preferences"));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, p);
}

TEST(UserRows, fallbacks_apply_only_to_the_columns_that_have_them) {
  Database db;
  // The chime, the word count and the streak are given words instead of numbers, and the tutorial
  // flag is 2. The first three fall back to true, 0 and absent; the 2 is a readable flag and means
  // true.
  db.sql(
      "INSERT INTO user_profiles (id, name, bio, onboarded, play_interaction_chime, words_total, "
      "has_finished_tutorial,"
      " streak, active_tone_ids) VALUES ('local-user-id', 'Ada', '', 1, 'x', 'y', 2, 'z', "
      "'[\"w1\"]')");
  auto u = user_queries::row_to_user(db.row("SELECT * FROM user_profiles"));
  ASSERT_TRUE(u) << u.error().to_string();
  EXPECT_TRUE(u->play_interaction_chime);
  EXPECT_EQ(u->words_total, 0);
  EXPECT_TRUE(u->has_finished_tutorial);
  EXPECT_FALSE(u->streak);
  EXPECT_EQ(u->active_tone_ids, "[\"w1\"]") << "kept as text";
  // The column was not set by the insert and the row converted; a blob in it now fails the whole
  // row.
  db.sql("UPDATE user_profiles SET preferred_language = x'05'");
  EXPECT_FALSE(user_queries::row_to_user(db.row("SELECT * FROM user_profiles")))
      << "preferred_language has no fallback";
  // Pins the number of bound values, so that a field added to or dropped from user_params is
  // noticed here and the statements that bind them can be adjusted.
  EXPECT_EQ(user_queries::user_params({.id = "u", .name = "n", .bio = ""}).size(), 21u);
}

TEST(PairedDeviceRows, secret_is_sealed_and_trusted_reads_leniently) {
  Database db;
  domain::paired_remote_device::PairedRemoteDevice d{.id = "d1",
                                                     .name = "Desk",
                                                     .platform = "linux",
                                                     .role = "sender",
                                                     .shared_secret = "pairing-secret-xyz",
                                                     .paired_at = "2024-05-01T10:00:00Z"};
  d.trusted = true;
  // The insert names no columns, so the nine params must follow the table's own column order.
  ASSERT_TRUE(db.pool->execute(
      "INSERT INTO paired_remote_devices VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      paired_remote_device_queries::paired_remote_device_params(d)));
  // Checks the raw column first; the conversion below gives back the plain secret, which the
  // comparison with d requires.
  EXPECT_TRUE(system::crypto::is_sealed(
      *db.row("SELECT shared_secret FROM paired_remote_devices").get<std::string>(0)));
  EXPECT_EQ(*paired_remote_device_queries::row_to_paired_remote_device(
                db.row("SELECT * FROM paired_remote_devices")),
            d);

  // A row with a secret that was not sealed, a blob as last_seen_at and a word as the trusted
  // flag.
  db.sql(
      "INSERT INTO paired_remote_devices VALUES ('d2', 'Old', 'linux', 'receiver', 'plain', 't', "
      "x'00', NULL, 'yes')");
  auto row = db.row("SELECT * FROM paired_remote_devices WHERE id = 'd2'");
  // The lenient reading turns the unreadable last_seen_at into an absent one and the flag 'yes'
  // into false, while the unsealed secret is passed on as it stands.
  auto lenient = paired_remote_device_queries::row_to_paired_remote_device(
      row, paired_remote_device_queries::OptionalColumns::kLenient);
  ASSERT_TRUE(lenient) << lenient.error().to_string();
  EXPECT_EQ(lenient->shared_secret, "plain");
  EXPECT_FALSE(lenient->trusted);
  EXPECT_FALSE(lenient->last_seen_at);
  // Called without the option, the same row is read strictly and fails at the blob.
  EXPECT_EQ(paired_remote_device_queries::row_to_paired_remote_device(row).error().to_string(),
            "error occurred while decoding column \"last_seen_at\": mismatched types: expected "
            "TEXT, found BLOB");
}

TEST(ApiKeyRows, unrevealable_key_is_listed_without_its_full_text) {
  Database db;
  auto good = system::crypto::protect_api_key("sk-good-1234");
  domain::api_key::ApiKey key{.id = "k1", .name = "Groq", .provider = "groq", .created_at = 10};
  key.salt = good.salt;
  key.key_hash = good.key_hash;
  key.key_ciphertext = good.key_ciphertext;
  key.key_suffix = good.key_suffix;
  // Set to false to show that the value is written to the JSON as false and not left out like an
  // unset field.
  key.include_v1_path = false;
  domain::api_key::ApiKey broken = key;
  broken.id = "k2";
  // Not valid base64, so revealing fails at the decoding step. All the other fields remain those
  // of the good key, which leaves the ciphertext as the sole cause of any difference.
  broken.key_ciphertext = "%%%";
  const char* insert =
      "INSERT INTO api_keys VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)";
  ASSERT_TRUE(db.pool->execute(insert, api_key_queries::api_key_params(key)));
  ASSERT_TRUE(db.pool->execute(insert, api_key_queries::api_key_params(broken)));
  // Has to exist before to_view runs, since that is where the failed reveal is logged and earlier
  // lines are not collected.
  testing::LogCapture log("desktop_lib::commands");
  auto rows = *db.pool->fetch_all("SELECT * FROM api_keys ORDER BY id");
  auto first = api_key_queries::to_view(*api_key_queries::row_to_api_key(rows[0]));
  auto second = api_key_queries::to_view(*api_key_queries::row_to_api_key(rows[1]));
  EXPECT_EQ(
      domain::api_key::to_json(first).dump(),
      R"({"id":"k1","name":"Groq","provider":"groq","createdAt":10,"keySuffix":"1234","keyFull":"sk-good-1234","includeV1Path":false})");
  // The broken key keeps its place in the list with its suffix, so a user can still recognise it;
  // keyFull is missing instead of empty.
  EXPECT_EQ(
      domain::api_key::to_json(second).dump(),
      R"({"id":"k2","name":"Groq","provider":"groq","createdAt":10,"keySuffix":"1234","includeV1Path":false})");
  // One message for two conversions: the good key logs nothing under this target.
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0].rfind("Failed to reveal API key k2: invalid base64 data: ", 0), 0u)
      << log.messages()[0];
  EXPECT_EQ(log.messages()[0].find("sk-good"), std::string::npos);
}

// The file and its log, read as bytes, hold none of the credentials in the clear.
TEST(Credentials, never_lie_in_the_database_file_in_the_clear) {
  Database db;
  const std::string api_key = "sk-live-PLAINTEXT-KEY-0001";
  const std::string gateway_token = "gw-PLAINTEXT-TOKEN-0002";
  const std::string pairing_secret = "pair-PLAINTEXT-SECRET-0003";
  auto p = system::crypto::protect_api_key(api_key);
  domain::api_key::ApiKey key{.id = "k", .name = "n", .provider = "p", .created_at = 1};
  key.salt = p.salt;
  key.key_hash = p.key_hash;
  key.key_ciphertext = p.key_ciphertext;
  key.key_suffix = p.key_suffix;
  ASSERT_TRUE(db.pool->execute(
      "INSERT INTO api_keys VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
      api_key_queries::api_key_params(key)));
  domain::paired_remote_device::PairedRemoteDevice d{.id = "d",
                                                     .name = "n",
                                                     .platform = "p",
                                                     .role = "sender",
                                                     .shared_secret = pairing_secret,
                                                     .paired_at = "t"};
  ASSERT_TRUE(db.pool->execute(
      "INSERT INTO paired_remote_devices VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      paired_remote_device_queries::paired_remote_device_params(d)));
  domain::preferences::UserPreferences prefs{.user_id = "u"};
  prefs.openclaw_token = gateway_token;
  auto params = preferences_queries::preferences_params(prefs);
  // Index 0 is the user id and index 12 the token, already sealed by preferences_params. The
  // numbers follow the position in the params, so a field inserted before the token would shift
  // it.
  ASSERT_TRUE(
      db.pool->execute("INSERT INTO user_preferences (user_id, openclaw_token) VALUES (?1, ?2)",
                       {params[0], params[12]}));
  // In write-ahead mode fresh rows may still lie in the -wal file, so both are searched. The pool
  // is still open here; closing the last connection normally folds the log into the database and
  // removes it.
  std::string bytes = testing::read_bytes(db.dir / "lorvo.db") +
                      testing::read_bytes(db.dir.path().string() + "/lorvo.db-wal");
  // read_bytes gives an empty string for a file it cannot open, and a search in nothing would find
  // no secret. The size check rules out such an empty pass.
  ASSERT_GT(bytes.size(), 4096u);
  for (const auto& secret : {api_key, gateway_token, pairing_secret})
    EXPECT_EQ(bytes.find(secret), std::string::npos) << secret << " found in the file";
  EXPECT_NE(bytes.find("0001"), std::string::npos) << "the display suffix is kept";
}

}  // namespace
}  // namespace lorvo::db
