// The history commands on a real database and real stored audio files:
// paging, the stored form of a record, whole-row updates, deletion (row
// first, then the file), loading audio and the containment of stored paths.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <fmt/format.h>

#include "commands/data/data_fixture.h"
#include "system/audio_store.h"

namespace lorvo::testing {
namespace {
namespace fs = std::filesystem;

// Feeds the history commands from two independent sides: one helper creates rows through the
// dispatcher, the other writes real recordings without touching the table. A test ties them
// together by putting the returned path into the row's audio, which also lets it build rows whose
// file is missing, damaged or elsewhere. Order is checked through the ids of a listing.
class TranscriptionCommandsTest : public DataCommandTest {
 protected:
  // Keys in `extra` are added to the three basic ones and replace them where they coincide. The
  // result is the command's own reply, so tests can compare it with what a later listing gives.
  json create(const std::string& id, int64_t timestamp, json extra = json::object()) {
    json t = {{"id", id}, {"transcript", "text of " + id}, {"timestamp", timestamp}};
    t.update(extra);
    return ok("transcription_create", {{"transcription", t}});
  }
  // A real stored recording of `id`; returns its path.
  std::string store_audio(const std::string& id, size_t samples = 1600) {
    // The default of 1600 samples at 16000 per second is 100 ms, the duration that the delete
    // tests put into their rows.
    std::vector<float> pcm(samples, 0.25f);
    auto saved = system::audio_store::save_transcription_audio(id, pcm, 16000);
    // A fatal assertion cannot be used in a function that returns a value, so a failed save is
    // recorded here and the test goes on with an empty path.
    EXPECT_TRUE(saved) << (saved ? "" : saved.error().message);
    return saved ? saved->file_path : "";
  }
  std::vector<std::string> listed_ids(json payload = json::object()) {
    std::vector<std::string> ids;
    for (const auto& t : ok("transcription_list", std::move(payload))) ids.push_back(t["id"]);
    return ids;
  }
};

TEST_F(TranscriptionCommandsTest, list_pages_newest_first_with_a_default_of_twenty) {
  // The timestamps run from 1000 for t00 to 1024 for t24, so newest first is the reverse of the
  // creation order.
  for (int i = 0; i < 25; ++i) create(fmt::format("t{:02}", i), 1000 + i);
  // A null limit means the default: 20 of the 25 rows, from t24 down to t05.
  auto first = listed_ids({{"limit", nullptr}});
  ASSERT_EQ(first.size(), 20u);
  EXPECT_EQ(first.front(), "t24");
  EXPECT_EQ(first.back(), "t05");
  // Skipping 22 of 25 rows leaves three, the oldest ones.
  EXPECT_EQ(listed_ids({{"limit", 3}, {"offset", 22}}),
            (std::vector<std::string>{"t02", "t01", "t00"}));
  // Zero is a real limit and must not be mistaken for a missing one, which would give 20 rows.
  EXPECT_TRUE(listed_ids({{"limit", 0}}).empty());
  EXPECT_TRUE(listed_ids({{"offset", 25}}).empty());
  EXPECT_EQ(ok("transcription_count"), json(25));
}

// Paging forward seeks from where the last page ended; every change of the
// table in between, through the commands or not, must give the same pages
// as counting from the top.
TEST_F(TranscriptionCommandsTest, pages_read_forward_match_the_offsets_whatever_changed_between) {
  // Ties in the timestamp, so the order within a tie matters too.
  for (int i = 0; i < 30; ++i) create(fmt::format("t{:02}", i), 1000 + i / 3);
  // The limit is larger than the table, so this one read from the top is the reference for the
  // pages. Three records share each timestamp, since i / 3 rounds down.
  auto all = listed_ids({{"limit", 100}});
  ASSERT_EQ(all.size(), 30u);
  // Only the end is clamped, so `from` must not exceed the size. `all` is captured by reference,
  // and the slices therefore follow it when it is read again after a change.
  auto slice = [&](size_t from, size_t n) {
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(from),
                                    all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), from + n)));
  };
  // Seven is not a multiple of three, so the pages starting at 7 and 14 begin inside a tie: a seek
  // by timestamp alone would skip or repeat rows there. The last page, at 28, has only two rows.
  for (size_t offset = 0; offset < 30; offset += 7)
    EXPECT_EQ(listed_ids({{"limit", 7}, {"offset", offset}}), slice(offset, 7)) << offset;

  // The changes build on each other and must stay in this order: the third deletes the record that
  // the first creates. The total goes from 30 to 31, 32, 31 and stays at 31.
  struct Change {
    std::string name;
    std::function<void()> apply;
  } changes[] = {
      {"a newer record", [&] { create("new", 5000); }},
      {"a record inserted behind the commands' back",
       [&] { sql("INSERT INTO transcriptions (id, transcript, timestamp) VALUES ('raw', 'r', 6000)"); }},
      {"a deleted record", [&] { ok("transcription_delete", {{"id", "new"}}); }},
      {"a record moved in time", [&] {
         // This moves t29 from timestamp 1009 to 1, below every other row. The number of rows does
         // not change, so comparing totals would not reveal that the positions have shifted.
         ok("transcription_update", {{"transcription", {{"id", "t29"}, {"transcript", "x"}, {"timestamp", 1}}}});
       }},
  };
  for (const auto& change : changes) {
    // Reading a page before the change gives the history a position to continue from, which the
    // change then makes stale.
    EXPECT_EQ(listed_ids({{"limit", 10}, {"offset", 0}}).size(), 10u);
    change.apply();
    all = listed_ids({{"limit", 100}});
    EXPECT_EQ(ok("transcription_count"), json(all.size())) << change.name;
    // The first page is read again so that the read at offset 10 is a forward step from it, the
    // case that seeks.
    listed_ids({{"limit", 10}, {"offset", 0}});
    EXPECT_EQ(listed_ids({{"limit", 10}, {"offset", 10}}), slice(10, 10)) << change.name;
  }
  // A clear of the whole table behind the commands' back.
  listed_ids({{"limit", 10}, {"offset", 0}});
  // Counting just before the SQL delete makes the check sharp: a total remembered from here would
  // be wrong afterwards, when the reply must be 0.
  EXPECT_EQ(ok("transcription_count"), json(all.size()));
  sql("DELETE FROM transcriptions");
  EXPECT_TRUE(listed_ids({{"limit", 10}, {"offset", 10}}).empty());
  EXPECT_EQ(ok("transcription_count"), json(0));
}

// A jump to a deep page reads from the nearest known row: the bottom of the
// table, or the first row of a page read before (paging backward); each must
// give the rows counting from the top gives, ties in the timestamp and
// changes of the table included.
TEST_F(TranscriptionCommandsTest, pages_jumped_to_or_read_backward_match_the_offsets) {
  constexpr int kRows = 2500;  // far enough that the bottom is the nearest known row
  // One transaction around the inserts saves a commit for each of the 2500 rows.
  std::string insert = "BEGIN; ";
  // The timestamps step through 900 different values in a scattered order, as 7 and 900 share no
  // factor. With 2500 rows, each value is held by two or three of them, so ties occur throughout
  // and insertion order says nothing about position.
  for (int i = 0; i < kRows; ++i)
    insert += fmt::format(
        "INSERT INTO transcriptions (id, transcript, timestamp) VALUES ('t{}', 'x', {}); ", i,
        1000 + (i * 7) % 900);
  sql(insert + "COMMIT;");
  std::vector<std::string> all;
  // The extra 10 leaves room for the two rows that are added later, so the reference remains the
  // complete table.
  auto read_all = [&] { all = listed_ids({{"limit", kRows + 10}}); };
  auto slice = [&](size_t from, size_t n) {
    return std::vector<std::string>(
        all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), from)),
        all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), from + n)));
  };
  read_all();
  ASSERT_EQ(all.size(), static_cast<size_t>(kRows));
  auto pages_match = [&](const std::string& when) {
    ok("transcription_count");  // the history page counts before it offers the last page
    // The order of the offsets matters. With 2500 rows it starts with the last full page at 2480,
    // tries a short one at 2493, then steps backward through 2460 and 2440. In the middle it goes
    // from 1250 back to 1230 and on to 1270, the page right after the one at 1250. The last
    // offset, 2499, leaves a single row.
    for (size_t offset :
         {size_t{kRows - 20}, size_t{kRows - 7}, size_t{kRows - 40}, size_t{kRows - 60},
          size_t{1250}, size_t{1230}, size_t{1270}, size_t{kRows - 1}})
      EXPECT_EQ(listed_ids({{"limit", 20}, {"offset", offset}}), slice(offset, 20))
          << when << " " << offset;
    EXPECT_TRUE(listed_ids({{"limit", 20}, {"offset", all.size()}}).empty()) << when;
  };
  pages_match("as inserted");

  // The record leaves a place near the bottom for the top, as 5000 is above the highest inserted
  // timestamp, 1899. The total stays the same while nearly all rows move down by one, so positions
  // remembered earlier are off by one.
  ok("transcription_update",
     {{"transcription", {{"id", all[kRows - 5]}, {"transcript", "x"}, {"timestamp", 5000}}}});
  read_all();
  pages_match("after a record moved to the top");
  // Timestamp 1 is below the lowest inserted one, 1000, so the table gets a new last row and
  // distances from the bottom change.
  create("oldest", 1);
  read_all();
  pages_match("after an older record");
  // This row goes below even "oldest", and no command has seen it arrive.
  sql("INSERT INTO transcriptions (id, transcript, timestamp) VALUES ('raw', 'r', 0)");
  read_all();
  pages_match("after a record inserted behind the commands' back");
  sql("DELETE FROM transcriptions");
  // A row remembered near the bottom no longer exists, and the jump must find nothing instead of
  // old rows.
  EXPECT_TRUE(listed_ids({{"limit", 20}, {"offset", kRows - 20}}).empty());
}

TEST_F(TranscriptionCommandsTest,
       a_created_record_is_stored_as_received_and_listed_in_the_same_form) {
  // The path lies outside the audio folder and is still stored as given: containment is enforced
  // when audio is loaded or deleted, not when the record is created.
  json full = {{"audio", {{"filePath", "/anywhere/a.wav"}, {"durationMs", 1500}}},
               {"modelSize", "base"},
               {"rawTranscript", "raw"},
               {"warnings", json::array()},
               {"postprocessDurationMs", 42},
               {"remoteStatus", "sent"},
               {"unknownKey", 1}};
  // The reply has a fixed field order, not the order sent, and the unknown key is gone. The empty
  // warnings list is kept as a list.
  const std::string expected =
      R"({"id":"full","transcript":"text of full","timestamp":5,"audio":{"filePath":"/anywhere/a.wav","durationMs":1500},"modelSize":"base","rawTranscript":"raw","postprocessDurationMs":42,"warnings":[],"remoteStatus":"sent"})";
  EXPECT_EQ(create("full", 5, full).dump(), expected);
  // An optional key sent as null is left out of the reply, unlike in the user record, where absent
  // values appear as null.
  EXPECT_EQ(create("bare", 4, {{"modelSize", nullptr}}).dump(),
            R"({"id":"bare","transcript":"text of bare","timestamp":4})");
  auto listed = ok("transcription_list");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].dump(), expected);
  EXPECT_EQ(listed[1].dump(), R"({"id":"bare","transcript":"text of bare","timestamp":4})");
}

TEST_F(TranscriptionCommandsTest, rows_read_leniently_where_the_stored_form_allows_it) {
  // Timestamps 3, 2 and 1 fix the listing order that the indexes below rely on. The path decides
  // whether there is audio: a missing duration becomes 0, but a duration without a path is
  // ignored.
  sql("INSERT INTO transcriptions (id, transcript, timestamp, audio_path, audio_duration_ms, "
      "warnings_json) VALUES "
      "('no-duration', 'a', 3, '/x.wav', NULL, '[\"w\"]'),"
      "('duration-only', 'b', 2, NULL, 900, 'not json'),"
      "('mixed-warnings', 'c', 1, NULL, NULL, '[\"w\", 1]')");
  auto listed = ok("transcription_list");
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["audio"], (json{{"filePath", "/x.wav"}, {"durationMs", 0}}));
  EXPECT_EQ(listed[0]["warnings"], json::array({"w"}));
  EXPECT_FALSE(listed[1].contains("audio"));
  EXPECT_FALSE(listed[1].contains("warnings"));
  // One entry that is not a string discards the whole warnings list, so the valid "w" beside it is
  // not shown either.
  EXPECT_FALSE(listed[2].contains("warnings"));
}

TEST_F(TranscriptionCommandsTest, a_row_that_cannot_be_decoded_fails_the_whole_list) {
  create("good", 2);
  // X'00' stores a blob where text is required. The good record is newer and comes first, yet no
  // partial list is replied.
  sql("INSERT INTO transcriptions (id, transcript, timestamp) VALUES ('bad', X'00', 1)");
  EXPECT_EQ(error("transcription_list"),
            "error occurred while decoding column \"transcript\": mismatched types: expected TEXT, "
            "found BLOB");
}

TEST_F(TranscriptionCommandsTest, update_replaces_the_whole_row_and_replies_it_as_stored) {
  // Audio and model size are set here only so that the update, which omits them, has something to
  // clear.
  create("t", 1, {{"audio", {{"filePath", "/a.wav"}, {"durationMs", 10}}}, {"modelSize", "base"}});
  auto updated =
      ok("transcription_update",
         {{"transcription",
           {{"id", "t"}, {"transcript", "new"}, {"timestamp", 9}, {"warnings", {"late"}}}}});
  EXPECT_EQ(updated.dump(), R"({"id":"t","transcript":"new","timestamp":9,"warnings":["late"]})");
  EXPECT_EQ(ok("transcription_list")[0], updated);
  // The row still exists but has lost its path, so loading answers as for a record that never had
  // audio.
  EXPECT_EQ(error("transcription_audio_load", {{"id", "t"}}),
            "No audio snapshot available for this transcription");
}

TEST_F(TranscriptionCommandsTest, delete_removes_the_row_and_then_its_audio_file) {
  std::string path = store_audio("t1");
  create("t1", 1, {{"audio", {{"filePath", path}, {"durationMs", 100}}}});
  create("t2", 2);
  // Without this check, the later one that the file is gone would also pass if it had never been
  // written.
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(ok("transcription_delete", {{"id", "t1"}}), json(nullptr));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"t2"});
  // An entry without audio, and one whose file is already gone.
  EXPECT_EQ(ok("transcription_delete", {{"id", "t2"}}), json(nullptr));
  create("t3", 3,
         {{"audio", {{"filePath", (audio_dir() / "gone.wav").string()}, {"durationMs", 1}}}});
  // The capture starts here so that it covers this delete alone. A file that is already missing
  // counts as deleted and must not be logged as a failure.
  LogCapture log("desktop_lib::commands");
  EXPECT_EQ(ok("transcription_delete", {{"id", "t3"}}), json(nullptr));
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(count("transcriptions"), 0);
}

TEST_F(TranscriptionCommandsTest, delete_never_removes_a_file_outside_the_audio_folder) {
  // The recording itself is not used; saving it makes the audio folder exist, so that the link can
  // be put inside it.
  store_audio("inside");
  fs::create_directories(dir_ / "elsewhere");
  const std::string outside = (dir_ / "elsewhere" / "keep.wav").string();
  write_bytes(outside, "precious");
  fs::create_symlink(dir_ / "elsewhere", audio_dir() / "link");
  // The paths leave the folder in three ways: directly, by climbing with "..", and through a
  // linked folder. The text of the third lies entirely inside the audio folder, so only resolving
  // the link shows where it leads.
  const std::string paths[] = {
      outside,
      (audio_dir() / ".." / ".." / ".." / "elsewhere" / "keep.wav").string(),
      (audio_dir() / "link" / "keep.wav").string(),
  };
  LogCapture log("desktop_lib::commands");
  for (size_t i = 0; i < std::size(paths); ++i) {
    SCOPED_TRACE(paths[i]);
    std::string id = fmt::format("t{}", i);
    create(id, 1, {{"audio", {{"filePath", paths[i]}, {"durationMs", 1}}}});
    // A refused file does not fail the command: the row is deleted and the refusal goes to the
    // log, one line for each path.
    EXPECT_EQ(ok("transcription_delete", {{"id", id}}), json(nullptr));
    EXPECT_EQ(read_bytes(outside), "precious");
  }
  EXPECT_EQ(count("transcriptions"), 0);
  auto lines = log.messages();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "Failed to delete audio file for transcription t0: Refusing to delete audio outside of "
            "managed directory");
}

TEST_F(TranscriptionCommandsTest, a_failed_row_delete_keeps_the_audio_file) {
  std::string path = store_audio("t");
  create("t", 1, {{"audio", {{"filePath", path}, {"durationMs", 100}}}});
  // The trigger makes SQLite refuse the row delete, and 1811 is its extended code for a constraint
  // raised by a trigger. Since the row is deleted first, the failure stops the command before it
  // reaches the file, and the record keeps a recording that can still be played.
  sql("CREATE TRIGGER refuse BEFORE DELETE ON transcriptions BEGIN SELECT RAISE(ABORT, 'refused'); "
      "END");
  EXPECT_EQ(error("transcription_delete", {{"id", "t"}}),
            "error returned from database: (code: 1811) refused");
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(count("transcriptions"), 1);
}

TEST_F(TranscriptionCommandsTest, audio_load_replies_the_stored_samples_and_their_rate) {
  std::vector<float> pcm = {0.0f, 0.5f, -0.5f, 1.0f};
  auto saved = system::audio_store::save_transcription_audio("t", pcm, 16000);
  ASSERT_TRUE(saved);
  create("t", 1, {{"audio", {{"filePath", saved->file_path}, {"durationMs", saved->duration_ms}}}});
  auto reply = ok("transcription_audio_load", {{"id", "t"}});
  EXPECT_EQ(reply["sampleRate"], 16000);
  // The samples travel as 32-bit floats, the reply transport sends them as bytes.
  ASSERT_TRUE(reply["samples"].is_binary());
  const auto& bytes = reply["samples"].get_binary();
  ASSERT_EQ(bytes.size(), 4 * sizeof(float));
  float samples[4];
  // The bytes are copied into floats because a byte buffer must not be read through a float
  // pointer. The comparison takes them in the machine's own byte order.
  std::memcpy(samples, bytes.data(), sizeof samples);
  // Storing as 16-bit samples costs a little precision: 0.5 times 32767 is 16383.5, rounded to
  // 16384, and 16384 / 32767 is 0.50001526. Zero and full scale come back exactly.
  const float expected[] = {0.0f, 0.50001526f, -0.50001526f, 1.0f};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(samples[i], expected[i]) << i;
}

// The path is a function because the folders belong to the running test, so their locations are
// known only when a case is executed. `error` is the complete expected text.
struct AudioPathCase {
  std::string name;
  std::function<std::string(const fs::path& audio, const fs::path& root)> path;
  std::string error;
};

TEST_F(TranscriptionCommandsTest, audio_load_refuses_every_path_that_leaves_the_audio_folder) {
  store_audio("real");
  fs::create_directories(dir_ / "elsewhere");
  // The outside file is a copy of a valid recording, so a case that got past the path check would
  // load successfully and fail the test, instead of being hidden by a decoding error.
  write_bytes(dir_ / "elsewhere" / "real.wav", read_bytes(audio_dir() / "real.wav"));
  fs::create_symlink(dir_ / "elsewhere" / "real.wav", audio_dir() / "file-link.wav");
  fs::create_symlink(dir_ / "elsewhere", audio_dir() / "folder-link");
  const std::string kOutside = "Audio snapshot path is outside the managed directory";
  // Two cases are easy to break. A path with ".." is refused even when it returns to a real
  // recording in the folder, so resolving it first and then comparing is not enough. And
  // "-other/real.wav" appended to the folder's path starts with the same characters, so the
  // comparison has to go by whole path components.
  const AudioPathCase cases[] = {
      {"absolute elsewhere",
       [](auto&, auto& root) { return (root / "elsewhere" / "real.wav").string(); }, kOutside},
      {"climbs out with ..",
       [](auto& a, auto&) { return (a / ".." / ".." / ".." / "elsewhere" / "real.wav").string(); },
       kOutside},
      {".. that comes back inside",
       [](auto& a, auto&) { return (a / ".." / "transcription-audio" / "real.wav").string(); },
       kOutside},
      {"relative", [](auto&, auto&) { return std::string("transcription-audio/real.wav"); },
       kOutside},
      {"the folder itself", [](auto& a, auto&) { return a.string(); }, kOutside},
      {"a prefix of the folder name", [](auto& a, auto&) { return a.string() + "-other/real.wav"; },
       kOutside},
      {"file symlink out", [](auto& a, auto&) { return (a / "file-link.wav").string(); }, kOutside},
      {"folder symlink out",
       [](auto& a, auto&) { return (a / "folder-link" / "real.wav").string(); }, kOutside},
      {"empty", [](auto&, auto&) { return std::string(); },
       "No audio snapshot available for this transcription"},
  };
  // Each case gets its own record id from its index, so no case can see the path of another.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    std::string id = fmt::format("c{}", i);
    create(id, 1, {{"audio", {{"filePath", c.path(audio_dir(), dir_.path())}, {"durationMs", 1}}}});
    EXPECT_EQ(error("transcription_audio_load", {{"id", id}}), c.error);
  }
  // The same folder reached through "./" components is still inside.
  create("dot", 1,
         {{"audio", {{"filePath", (audio_dir() / "." / "real.wav").string()}, {"durationMs", 1}}}});
  EXPECT_TRUE(call("transcription_audio_load", {{"id", "dot"}}));
}

TEST_F(TranscriptionCommandsTest, audio_load_reports_missing_entries_files_and_unreadable_audio) {
  // An unknown id gives the same text as a record without audio, so the caller cannot tell the two
  // apart.
  EXPECT_EQ(error("transcription_audio_load", {{"id", "none"}}),
            "No audio snapshot available for this transcription");
  store_audio("x");  // creates the folder
  create("gone", 1,
         {{"audio", {{"filePath", (audio_dir() / "gone.wav").string()}, {"durationMs", 1}}}});
  // The path is inside the folder and passes containment, so the failure comes from opening the
  // file. Only the presence of a message is checked, which leaves its wording free.
  EXPECT_FALSE(error("transcription_audio_load", {{"id", "gone"}}).empty());
  // This file exists in the right place but has no WAV header, so the error must come from
  // decoding it.
  write_bytes(audio_dir() / "junk.wav", "not a wav file at all");
  create("junk", 1,
         {{"audio", {{"filePath", (audio_dir() / "junk.wav").string()}, {"durationMs", 1}}}});
  EXPECT_FALSE(error("transcription_audio_load", {{"id", "junk"}}).empty());
}

}  // namespace
}  // namespace lorvo::testing
