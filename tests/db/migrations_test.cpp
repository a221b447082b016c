// The schema migrations on real files: a fresh file reaches exactly the
// expected schema, the versions that move data give the specified rows, and a
// ledger this build cannot continue from is refused without touching the file.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <set>

#include "db/backup.h"
#include "db/migrations.h"
#include "db/test_db.h"

namespace lorvo::db {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// Each test puts a database file in its own temporary folder, runs the migrations on it and reads
// the result back. migrate_file can stop at a chosen version; Fixture uses this to leave a file at
// an older version, sql() then fills it with rows in the columns of that version, and finish()
// runs the rest. The schema helpers turn tables, indexes and columns into lists of strings, and
// Fixture does the same for rows, so a test compares whole lists and an extra entry fails as
// surely as a lost one. The refusal cases share one test body and differ only in the SQL that
// alters the ledger.
std::string hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  // Two digits for each byte keep the text unambiguous: unpadded, the bytes 01 23 and 12 03 would
  // both read "123".
  for (uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// Joins the stored SQL of each object into one text. Sorting by type and name makes it independent
// of the order in which the migrations created things, and names beginning with "sqlite_", which
// SQLite keeps for itself, are left out.
std::string schema_dump(Connection& conn) {
  auto rows = conn.fetch_all(
      "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY "
      "type, name");
  std::string out;
  for (const auto& row : *rows)
    out += fmt::format("-- {} {} on {}\n{};\n", *row.get<std::string>("type"),
                       *row.get<std::string>("name"), *row.get<std::string>("tbl_name"),
                       row.get_or<std::string>("sql", "(implicit)"));
  return out;
}

// The type is "table" or "index" as sqlite_master spells it. The filter also drops the automatic
// indexes SQLite builds for TEXT primary keys, so callers list only indexes that were created by
// name.
std::vector<std::string> names_of(Connection& conn, const std::string& type) {
  auto rows = conn.fetch_all(
      "SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%' ORDER BY name",
      {type});
  std::vector<std::string> out;
  for (const auto& row : *rows) out.push_back(*row.get<std::string>(0));
  return out;
}

// One column as PRAGMA table_info gives it: "name TYPE [NOT NULL] [DEFAULT x] [PK]".
std::vector<std::string> columns_of(Connection& conn, const std::string& table) {
  auto rows = conn.fetch_all(
      "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1)", {table});
  std::vector<std::string> out;
  for (const auto& row : *rows) {
    std::string c = *row.get<std::string>("name") + " " + *row.get<std::string>("type");
    if (*row.get<int64_t>("notnull")) c += " NOT NULL";
    // d says whether the read worked, *d whether the column has a default. SQLite returns the
    // default as SQL text, so a string keeps its quotes ('while_active'), and an explicit DEFAULT
    // NULL reads as the text NULL, unlike a column with no default at all.
    if (auto d = row.get<std::optional<std::string>>("dflt_value"); d && *d) c += " DEFAULT " + **d;
    // pk is 0 for ordinary columns and otherwise the 1-based place in the primary key. A TEXT
    // primary key does not imply NOT NULL in SQLite, hence "id TEXT PK" in the expected lists.
    if (*row.get<int64_t>("pk")) c += " PK";
    out.push_back(c);
  }
  return out;
}

// Without up_to the run goes on to the newest version; with up_to = 30 the file stops at version
// 30 and can be filled with old-style rows.
Result<MigrationReport> migrate_file(const fs::path& path,
                                     std::optional<int64_t> up_to = std::nullopt) {
  MigrateOptions options;
  options.up_to = up_to;
  return run_migrations(path, options);
}

TEST(Migrations, list_is_ascending_without_gaps_and_every_version_is_up) {
  auto list = migrations();
  // Guards the loop, which would pass on an empty list. It is a lower bound so that new versions
  // can be added without changing this test.
  ASSERT_GE(list.size(), 68u);
  for (size_t i = 0; i < list.size(); ++i) {
    // Entry 0 must be version 1, entry 1 version 2, and so on. The fresh-file test depends on this
    // when it takes the list's size as the newest version number.
    EXPECT_EQ(list[i].version, static_cast<int64_t>(i + 1));
    EXPECT_EQ(list[i].kind, MigrationKind::kUp);
    EXPECT_FALSE(list[i].description.empty());
  }
}

// A released version's text never changes: these are the SHA-256 sums of the
// texts as shipped. A new schema change is a new version, never an edit.
TEST(Migrations, released_texts_keep_their_checksums) {
  // The included file is pasted inside the braces, so it has to hold map entries of version and
  // lower-case hex text, the form hex() produces.
  const std::map<int64_t, std::string> pinned = {
#include "db/golden/migration_checksums.inc"
  };
  auto list = migrations();
  // Adding a version without pinning its checksum stops here; further on, pinned.at would throw
  // std::out_of_range for the version it cannot find.
  ASSERT_EQ(pinned.size(), list.size());
  for (const auto& m : list)
    EXPECT_EQ(hex(migration_checksum(m.sql)), pinned.at(m.version)) << "version " << m.version;
}

TEST(Migrations, fresh_file_reaches_the_expected_schema) {
  TempDir dir;
  auto path = dir / "lorvo.db";
  auto report = migrate_file(path);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->from_version, 0);
  EXPECT_EQ(report->to_version, static_cast<int64_t>(migrations().size()));
  EXPECT_FALSE(report->backup) << "a fresh file needs no backup";

  auto conn = testing::open_raw(path, false);
  // The list is exact, so a table that some version should have dropped fails here too. The
  // underscore sorts before lower-case letters, which puts the ledger table first.
  EXPECT_EQ(
      names_of(*conn, "table"),
      (std::vector<std::string>{"_lorvo_migrations", "api_keys", "app_targets", "chat_messages",
                                "conversations", "hotkeys", "paired_remote_devices", "terms",
                                "tones", "transcriptions", "user_preferences", "user_profiles"}));
  EXPECT_EQ(
      names_of(*conn, "index"),
      (std::vector<std::string>{
          "idx_api_keys_created_at", "idx_app_targets_created_at",
          "idx_chat_messages_conversation_created", "idx_conversations_updated_at",
          "idx_hotkeys_action_name", "idx_paired_remote_devices_paired_at", "idx_terms_created_at",
          "idx_terms_is_deleted", "idx_tones_sort_order", "idx_transcriptions_timestamp"}));

  // Columns are listed in table order, and the order counts: tests that insert with a bare VALUES
  // list, such as the one for conversations below, rely on it.
  const std::map<std::string, std::vector<std::string>> expected = {
      {"transcriptions",
       {"id TEXT PK",
        "transcript TEXT NOT NULL",
        "timestamp INTEGER NOT NULL",
        "audio_path TEXT",
        "audio_duration_ms INTEGER",
        "model_size TEXT",
        "inference_device TEXT",
        "raw_transcript TEXT",
        "transcription_prompt TEXT",
        "post_process_prompt TEXT",
        "transcription_api_key_id TEXT",
        "post_process_api_key_id TEXT",
        "transcription_mode TEXT",
        "post_process_mode TEXT",
        "post_process_device TEXT",
        "warnings_json TEXT",
        "transcription_duration_ms INTEGER",
        "postprocess_duration_ms INTEGER",
        "sanitized_transcript TEXT",
        "remote_status TEXT",
        "remote_device_id TEXT"}},
      {"terms",
       {"id TEXT PK", "created_at INTEGER NOT NULL", "created_by_user_id TEXT NOT NULL",
        "source_value TEXT NOT NULL", "destination_value TEXT NOT NULL",
        "is_deleted INTEGER NOT NULL DEFAULT 0", "is_replacement INTEGER NOT NULL DEFAULT 1"}},
      {"hotkeys", {"id TEXT PK", "action_name TEXT NOT NULL", "keys TEXT NOT NULL"}},
      {"api_keys",
       {"id TEXT PK", "name TEXT NOT NULL", "provider TEXT NOT NULL", "created_at INTEGER NOT NULL",
        "salt TEXT NOT NULL", "key_hash TEXT NOT NULL", "key_ciphertext TEXT NOT NULL",
        "key_suffix TEXT", "transcription_model TEXT", "post_processing_model TEXT",
        "openrouter_config TEXT", "base_url TEXT", "azure_region TEXT",
        "include_v1_path INTEGER DEFAULT 1"}},
      {"tones",
       {"id TEXT PK", "name TEXT NOT NULL", "prompt_template TEXT NOT NULL",
        "created_at INTEGER NOT NULL", "sort_order INTEGER NOT NULL DEFAULT 0"}},
      {"app_targets",
       {"id TEXT PK", "name TEXT NOT NULL", "created_at TEXT NOT NULL", "tone_id TEXT",
        "icon_path TEXT", "paste_keybind TEXT"}},
      {"paired_remote_devices",
       {"id TEXT PK", "name TEXT NOT NULL", "platform TEXT NOT NULL", "role TEXT NOT NULL",
        "shared_secret TEXT NOT NULL", "paired_at TEXT NOT NULL", "last_seen_at TEXT",
        "last_known_address TEXT", "trusted INTEGER NOT NULL DEFAULT 1"}},
      {"conversations",
       {"id TEXT PK", "title TEXT NOT NULL", "created_at INTEGER NOT NULL",
        "updated_at INTEGER NOT NULL"}},
      {"chat_messages",
       {"id TEXT PK", "conversation_id TEXT NOT NULL", "role TEXT NOT NULL",
        "content TEXT NOT NULL", "created_at INTEGER NOT NULL", "metadata TEXT"}},
      {"user_profiles",
       {"id TEXT PK",
        "name TEXT NOT NULL",
        "bio TEXT NOT NULL",
        "onboarded INTEGER NOT NULL DEFAULT 0",
        "preferred_microphone TEXT",
        "play_interaction_chime INTEGER NOT NULL DEFAULT 1",
        "preferred_transcription_mode TEXT",
        "preferred_transcription_api_key_id TEXT",
        "preferred_post_processing_mode TEXT",
        "preferred_post_processing_api_key_id TEXT",
        "words_this_month INTEGER NOT NULL DEFAULT 0",
        "words_this_month_month TEXT",
        "words_total INTEGER NOT NULL DEFAULT 0",
        "preferred_language TEXT",
        "has_finished_tutorial INTEGER NOT NULL DEFAULT 0",
        "has_migrated_preferred_microphone INTEGER NOT NULL DEFAULT 0",
        "cohort TEXT",
        "company TEXT",
        "title TEXT",
        "styling_mode TEXT",
        "selected_tone_id TEXT",
        "active_tone_ids TEXT",
        "streak INTEGER",
        "streak_recorded_at TEXT",
        "referral_source TEXT"}},
      {"user_preferences",
       {"user_id TEXT PK",
        "transcription_mode TEXT",
        "transcription_api_key_id TEXT",
        "post_processing_mode TEXT",
        "post_processing_api_key_id TEXT",
        "active_tone_id TEXT",
        "transcription_device TEXT",
        "transcription_model_size TEXT",
        "post_processing_ollama_url TEXT",
        "post_processing_ollama_model TEXT",
        "got_started_at INTEGER",
        "gpu_enumeration_enabled INTEGER NOT NULL DEFAULT 0",
        "paste_keybind TEXT",
        "agent_mode TEXT",
        "agent_mode_api_key_id TEXT",
        "last_seen_feature TEXT DEFAULT NULL",
        "is_enterprise INTEGER DEFAULT 0",
        "language_switch_enabled INTEGER NOT NULL DEFAULT 0",
        "secondary_dictation_language TEXT",
        "active_dictation_language TEXT",
        "preferred_microphone TEXT",
        "ignore_update_dialog INTEGER NOT NULL DEFAULT 0",
        "incognito_mode_enabled INTEGER NOT NULL DEFAULT 0",
        "incognito_mode_include_in_stats INTEGER NOT NULL DEFAULT 0",
        "dictation_pill_visibility TEXT NOT NULL DEFAULT 'while_active'",
        "additional_dictation_languages TEXT",
        "use_new_backend INTEGER NOT NULL DEFAULT 0",
        "openclaw_gateway_url TEXT",
        "openclaw_token TEXT",
        "realtime_output_enabled INTEGER NOT NULL DEFAULT 0",
        "remote_output_enabled INTEGER NOT NULL DEFAULT 0",
        "remote_target_device_id TEXT",
        "remote_receiver_port INTEGER",
        "remote_receiver_auto_start INTEGER NOT NULL DEFAULT 0",
        "dictation_audio_dim REAL DEFAULT 1.0",
        "translation_target_language TEXT",
        "translation_enabled INTEGER NOT NULL DEFAULT 0"}},
  };
  // The ledger table _lorvo_migrations has no entry in this map; its columns are covered only by
  // the schema dump that follows.
  for (const auto& [table, columns] : expected)
    EXPECT_EQ(columns_of(*conn, table), columns) << table;

  // The whole schema text, compared with the reviewed dump.
  std::string dump = schema_dump(*conn);
  fs::path golden = fs::path(LORVO_TEST_SOURCE_DIR) / "db/golden/schema.sql";
  // Setting the variable, even to an empty value, overwrites the golden file in the source tree
  // with the current dump. The comparison after it then reads back what was just written, so only
  // a run without the variable checks the schema.
  if (std::getenv("LORVO_UPDATE_GOLDEN")) testing::write_bytes(golden, dump);
  EXPECT_EQ(dump, testing::read_bytes(golden));
  // Read and write for the owner only; a file created with the usual umask would be readable by
  // others.
  EXPECT_EQ(testing::file_mode(path), 0600u);
}

TEST(Migrations, second_run_applies_nothing_and_takes_no_backup) {
  TempDir dir;
  auto path = dir / "lorvo.db";
  ASSERT_TRUE(migrate_file(path));
  auto again = migrate_file(path);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->applied.empty());
  EXPECT_FALSE(again->backup);
  // Even the folder must be absent, which covers both runs: neither the first one on a fresh file
  // nor the second one, with nothing to apply, may create it.
  EXPECT_FALSE(fs::exists(backup::backups_dir_for(path)));
}

TEST(Migrations, chat_messages_cascade_with_the_connection_settings_of_the_application) {
  TempDir dir;
  auto path = dir / "lorvo.db";
  ASSERT_TRUE(migrate_file(path));
  // SQLite enforces foreign keys per connection and only where the setting is on, so the cascade
  // has to be tested with the application's own options.
  auto conn = *Connection::open(path, application_connection_options());
  // The message m1 refers to conversation c1, so deleting c1 must take m1 with it and bring the
  // count from 1 to 0.
  ASSERT_TRUE(
      conn->execute_script("INSERT INTO conversations VALUES ('c1', 't', 1, 2);"
                           "INSERT INTO chat_messages VALUES ('m1', 'c1', 'user', 'hi', 3, NULL);"
                           "DELETE FROM conversations WHERE id = 'c1';"));
  EXPECT_EQ(*conn->fetch_one("SELECT COUNT(*) FROM chat_messages")->get<int64_t>(0), 0);
}

// ---- versions that move data ------------------------------------------------

struct Fixture {
  // dir has to stay above path: members are initialised in declaration order, and path is built
  // from dir.
  TempDir dir;
  fs::path path = dir / "lorvo.db";
  // Throws where a test would use ASSERT_TRUE, because gtest's fatal assertions return from the
  // function and cannot be used in a constructor. gtest reports the exception as a failure of the
  // test.
  explicit Fixture(int64_t at_version) {
    auto r = migrate_file(path, at_version);
    if (!r) throw std::runtime_error(r.error());
  }
  void sql(const std::string& text) { testing::exec(path, text); }
  Result<MigrationReport> finish() { return migrate_file(path); }
  // Opens a connection for the one query and gives each cell as text, so that integers, strings
  // and nulls fit in one nested list. The query must have an ORDER BY if it can give several rows,
  // since the comparison depends on their order.
  std::vector<std::vector<std::string>> rows(const std::string& query) {
    auto conn = testing::open_raw(path, false);
    auto rows = conn->fetch_all(query);
    if (!rows) throw std::runtime_error(rows.error().to_string());
    std::vector<std::vector<std::string>> out;
    for (const auto& row : *rows) {
      std::vector<std::string> cells;
      for (size_t i = 0; i < row.size(); ++i) {
        const Value& v = row.value(i);
        // A null becomes the word NULL, which a stored text 'NULL' would match as well. Integers
        // go through to_string, so a stored 20 is compared as "20".
        cells.push_back(v.is_null() ? "NULL"
                        : v.storage_class() == StorageClass::kInteger
                            ? std::to_string(v.as_integer())
                            : v.as_text());
      }
      out.push_back(cells);
    }
    return out;
  }
};

using Rows = std::vector<std::vector<std::string>>;

TEST(MigrationData, version_6_drops_users_with_their_rows) {
  Fixture f(5);
  f.sql("INSERT INTO users (id, option_key_count) VALUES (1, 3)");
  // finish() applies version 6 and all versions after it, so the data tests see the state at the
  // newest version and must query by its column names.
  ASSERT_TRUE(f.finish());
  EXPECT_TRUE(f.rows("SELECT name FROM sqlite_master WHERE name = 'users'").empty());
}

TEST(MigrationData, version_16_copies_profile_modes_once_per_user) {
  Fixture f(15);
  // Two profiles: "local-user-id" has no preferences row and must get one, while "other" is given
  // one by hand below.
  f.sql(
      "INSERT INTO user_profiles (id, name, bio, preferred_transcription_mode, "
      "preferred_transcription_api_key_id,"
      " preferred_post_processing_mode, preferred_post_processing_api_key_id)"
      " VALUES ('local-user-id', 'A', '', 'local', 'k1', 'api', 'k2'), ('other', 'B', '', 'api', "
      "NULL, NULL, NULL)");
  // Versions 16 on their own: a preferences row that already exists for
  // "other" (as a database that ran part of it would have) is not doubled.
  auto conn = testing::open_raw(f.path, false);
  // The table does not exist at version 15, so it is created here in advance. The later migration
  // must therefore cope with finding both the table and a row in it.
  ASSERT_TRUE(conn->execute_script(
      "CREATE TABLE user_preferences (user_id TEXT PRIMARY KEY, transcription_mode TEXT, "
      "transcription_api_key_id "
      "TEXT, post_processing_mode TEXT, post_processing_api_key_id TEXT);"
      "INSERT INTO user_preferences (user_id, transcription_mode) VALUES ('other', 'cloud');"));
  // The hand-opened connection is given up before finish() opens the same file to migrate it.
  conn.reset();
  ASSERT_TRUE(f.finish());
  // The first user gets all four values from the profile. For "other" the existing row wins: it
  // keeps "cloud" although the profile says "api", and no second row appears.
  EXPECT_EQ(
      f.rows("SELECT user_id, transcription_mode, transcription_api_key_id, post_processing_mode,"
             " post_processing_api_key_id FROM user_preferences ORDER BY user_id"),
      (Rows{{"local-user-id", "local", "k1", "api", "k2"},
            {"other", "cloud", "NULL", "NULL", "NULL"}}));
}

TEST(MigrationData, version_24_drops_system_tones_and_the_initial_tones_flag) {
  Fixture f(23);
  // Two tones have is_system = 1 and two have 0, with the orders mixed, so the result shows that
  // rows are chosen by the flag and not by position or name.
  f.sql(
      "INSERT INTO tones (id, name, prompt_template, is_system, created_at, sort_order) VALUES"
      " ('sys1', 'Formal', 'x', 1, 10, 0), ('mine', 'Pirate', 'Talk like {text}', 0, 20, 3),"
      " ('sys2', 'Casual', 'y', 1, 30, 1), ('mine2', 'Short', 'Be brief', 0, 40, 0);"
      "INSERT INTO user_preferences (user_id, transcription_mode, active_tone_id, "
      "has_created_initial_tones)"
      " VALUES ('local-user-id', 'api', 'mine', 1);");
  ASSERT_TRUE(f.finish());
  // The remaining rows keep their values untouched: sort_order stays 3 and 0 and is not renumbered
  // to close the gaps left by the dropped tones.
  EXPECT_EQ(
      f.rows("SELECT id, name, prompt_template, created_at, sort_order FROM tones ORDER BY id"),
      (Rows{{"mine", "Pirate", "Talk like {text}", "20", "3"},
            {"mine2", "Short", "Be brief", "40", "0"}}));
  EXPECT_EQ(f.rows("SELECT user_id, transcription_mode, active_tone_id FROM user_preferences"),
            (Rows{{"local-user-id", "api", "mine"}}));
  EXPECT_TRUE(f.rows("SELECT 1 FROM pragma_table_info('user_preferences') WHERE name = "
                     "'has_created_initial_tones'")
                  .empty());
  EXPECT_TRUE(f.rows("SELECT 1 FROM pragma_table_info('tones') WHERE name = 'is_system'").empty());
  // The two "_new" tables and the old index must not linger in the finished file.
  EXPECT_TRUE(
      f.rows("SELECT name FROM sqlite_master WHERE name IN ('tones_new', 'user_preferences_new',"
             " 'idx_tones_is_system')")
          .empty());
}

TEST(MigrationData, version_67_keeps_only_configured_app_targets) {
  Fixture f(66);
  // A target stays if it has a tone or a paste key binding. The first row has neither, and its
  // icon does not save it; each of the other two has just one of them, so either alone is enough.
  f.sql(
      "INSERT INTO app_targets (id, name, created_at, tone_id, icon_path, paste_keybind) VALUES"
      " ('title-only', 'Untitled - Editor', '2024-01-01T00:00:00Z', NULL, '/icon.png', NULL),"
      " ('with-tone', 'Mail', '2024-01-02T00:00:00Z', 'tone1', NULL, NULL),"
      " ('with-keybind', 'Terminal', '2024-01-03T00:00:00Z', NULL, NULL, 'ctrl+shift+v')");
  ASSERT_TRUE(f.finish());
  EXPECT_EQ(f.rows("SELECT id FROM app_targets ORDER BY id"),
            (Rows{{"with-keybind"}, {"with-tone"}}));
}

TEST(MigrationData, version_68_blanks_only_the_local_placeholder_name) {
  Fixture f(67);
  // Both the id and the name have to match. The second row has the name under another id, the
  // third an id that merely begins the same way, so a looser comparison would change one of them.
  f.sql(
      "INSERT INTO user_profiles (id, name, bio) VALUES ('local-user-id', 'Local User', ''),"
      " ('someone-else', 'Local User', ''), ('local-user-id-2', 'Ada', '')");
  ASSERT_TRUE(f.finish());
  EXPECT_EQ(
      f.rows("SELECT id, name FROM user_profiles ORDER BY id"),
      (Rows{{"local-user-id", ""}, {"local-user-id-2", "Ada"}, {"someone-else", "Local User"}}));
  // The matching id with a real name needs a second file, because id is the primary key and the
  // first file already holds that id.
  Fixture g(67);
  g.sql("INSERT INTO user_profiles (id, name, bio) VALUES ('local-user-id', 'Grace', '')");
  ASSERT_TRUE(g.finish());
  EXPECT_EQ(g.rows("SELECT name FROM user_profiles"), (Rows{{"Grace"}}));
}

// ---- upgrades of existing files ---------------------------------------------

TEST(Migrations, upgrade_of_an_existing_file_writes_a_backup_of_the_old_version_first) {
  Fixture f(30);
  // This row is looked for in the backup later, to show that the data was copied as well as the
  // schema.
  f.sql("INSERT INTO transcriptions (id, transcript, timestamp) VALUES ('t1', 'hello', 5)");
  auto report = f.finish();
  ASSERT_TRUE(report) << report.error();
  // Fatal, because the checks below dereference the backup path.
  ASSERT_TRUE(report->backup);
  EXPECT_EQ(report->from_version, 30);
  EXPECT_EQ(report->backup->parent_path(), backup::backups_dir_for(f.path));
  EXPECT_TRUE(backup::is_backup_name(report->backup->filename().string()));
  EXPECT_EQ(testing::file_mode(*report->backup), 0600u);
  // The folder also needs the owner's execute bit, without which its files could not be reached.
  EXPECT_EQ(testing::file_mode(report->backup->parent_path()), 0700u);
  auto old = testing::open_raw(*report->backup, false);
  // Version 30 in the copy proves that it was taken before version 31 ran.
  EXPECT_EQ(*current_schema_version(*old), 30);
  EXPECT_EQ(*old->fetch_one("SELECT transcript FROM transcriptions")->get<std::string>(0), "hello");
}

struct Refusal {
  // Becomes the last part of the gtest name, so it must be unique and hold only letters, digits
  // and underscores.
  std::string name;
  std::string tamper;  // SQL run on a migrated file
  // Only a part of the message; the full text also holds paths that differ from run to run.
  std::string expected;
};

class LedgerRefusal : public ::testing::TestWithParam<Refusal> {};

// Runs once for each Refusal. The file stops at version 40 and its ledger is altered, so finish()
// has versions left to apply and must refuse them.
TEST_P(LedgerRefusal, is_refused_with_the_file_and_backups_folder_named_and_nothing_applied) {
  Fixture f(40);
  f.sql(GetParam().tamper);
  std::string before = testing::read_bytes(f.path);
  auto report = f.finish();
  ASSERT_FALSE(report);
  EXPECT_NE(report.error().find(GetParam().expected), std::string::npos) << report.error();
  EXPECT_NE(report.error().find(f.path.string()), std::string::npos) << report.error();
  EXPECT_NE(report.error().find(backup::backups_dir_for(f.path).string()), std::string::npos)
      << report.error();
  auto conn = testing::open_raw(f.path, false);
  // Finds any version applied after the refusal. The upper bound leaves out row 999, which the
  // "newer_version" case inserts itself.
  EXPECT_TRUE(
      conn->fetch_all("SELECT 1 FROM _lorvo_migrations WHERE version > 40 AND version < 900")
          ->empty());
}

// The cases cover a checksum that no longer matches (one zero byte can never equal a 32-byte
// SHA-256 sum), a last row marked as not successful, and a version above the newest one known
// here. The lambda names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, LedgerRefusal,
    ::testing::Values(
        Refusal{
            "changed_checksum", "UPDATE _lorvo_migrations SET checksum = x'00' WHERE version = 12",
            "migration 12 (add_transcription_inference_metadata) was changed after it was applied"},
        Refusal{"failed_row", "UPDATE _lorvo_migrations SET success = 0 WHERE version = 40",
                "migration 40 (add_language_switch) did not complete"},
        Refusal{"newer_version",
                "INSERT INTO _lorvo_migrations VALUES (999, 'from_the_future', 0, 1, x'00', 0)",
                "was migrated to version 999 by a newer Lorvo"}),
    [](const auto& info) { return info.param.name; });

TEST(Migrations, failing_version_rolls_back_whole_and_names_the_migration) {
  TempDir dir;
  auto path = dir / "lorvo.db";
  // In version 2 the first two statements succeed and the third fails, so there is both a new
  // table and a new row to undo.
  const Migration list[] = {
      {1, "create_a", "CREATE TABLE a (x INTEGER);"},
      {2, "half_done",
       "CREATE TABLE b (x INTEGER); INSERT INTO a VALUES (1); INSERT INTO missing VALUES (1);"},
      {3, "never_reached", "CREATE TABLE c (x INTEGER);"},
  };
  auto conn = *Connection::open(path, application_connection_options());
  auto report = migrate(*conn, path, list);
  ASSERT_FALSE(report);
  EXPECT_NE(report.error().find("migration 2 (half_done) failed on " + path.string()),
            std::string::npos)
      << report.error();
  EXPECT_NE(report.error().find("no such table: missing"), std::string::npos) << report.error();
  // Version 1 stays recorded although version 2 failed: each version is kept or undone on its own,
  // and a failure does not take back earlier ones.
  EXPECT_EQ(*current_schema_version(*conn), 1);
  // SQLite rolls back CREATE TABLE like any other change, so b is gone; c is missing because the
  // run stopped before version 3.
  EXPECT_EQ(names_of(*conn, "table"), (std::vector<std::string>{"_lorvo_migrations", "a"}));
  // The row that version 2 put into a, a table that already existed, must be undone too.
  EXPECT_EQ(*conn->fetch_one("SELECT COUNT(*) FROM a")->get<int64_t>(0), 0);
}

TEST(Migrations, unopenable_location_fails_with_a_migration_message) {
  TempDir dir;
  // An ordinary file stands where the path needs a folder, so the database cannot be opened or
  // created there, whatever rights the test runs with.
  testing::write_bytes(dir / "not-a-folder", "x");
  auto report = run_migrations(dir / "not-a-folder" / "lorvo.db");
  ASSERT_FALSE(report);
  EXPECT_NE(report.error().find("migration"), std::string::npos) << report.error();
}

}  // namespace
}  // namespace lorvo::db
