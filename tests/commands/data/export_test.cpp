// export_transcription through the dispatcher with a scripted save dialog:
// the suggested name, cancel, the archive written where the user chose, the
// entry read before the dialog, and a failure that keeps the old file.
#include <gtest/gtest.h>

#include <mutex>

#include "commands/data/data_fixture.h"
#include "commands/data/zip_listing.h"
#include "platform/save_dialog.h"
#include "system/audio_store.h"

namespace lorvo::testing {
namespace {
namespace fs = std::filesystem;

// Answers every dialog with the path it was given (none: cancel), and
// remembers what it was asked. `on_ask` runs while the dialog is "open".
class ScriptedSaveDialog : public platform::SaveDialog {
 public:
  // Records the request, runs the hook and answers before returning, all on the caller's thread.
  // The lock covers only the recording, so the hook runs without it and may call commands itself.
  void ask_save_path(platform::SaveDialogOptions options, platform::SaveDialogDone done) override {
    {
      std::lock_guard lock(mutex);
      asked.push_back(options);
    }
    if (on_ask) on_ask();
    done(answer);
  }
  // Empty by default, so a test that sets nothing cancels the dialog.
  std::optional<fs::path> answer;
  std::function<void()> on_ask;
  std::mutex mutex;
  std::vector<platform::SaveDialogOptions> asked;
};

class ExportCommandTest : public DataCommandTest {
 protected:
  // Members are built before the constructor body runs, so `dialog_` already exists here. The
  // application and the test share the one object, which lets a test script the answer and read
  // what was asked.
  ExportCommandTest() { app_->state().manage<platform::SaveDialog>(dialog_); }
  // Stores a minimal entry; fields in `extra` are added or replace the defaults.
  void create(const std::string& id, json extra = json::object()) {
    json t = {{"id", id}, {"transcript", "final text"}, {"timestamp", 1}};
    t.update(extra);
    ok("transcription_create", {{"transcription", t}});
  }
  // Names come in archive order, which the tests compare as well.
  std::vector<std::string> entry_names(const fs::path& archive) {
    std::vector<std::string> out;
    for (const auto& e : zip_entries(archive)) out.push_back(e.name);
    return out;
  }

  std::shared_ptr<ScriptedSaveDialog> dialog_ = std::make_shared<ScriptedSaveDialog>();
};

TEST_F(ExportCommandTest, the_dialog_suggests_a_name_from_the_first_eight_characters_of_the_id) {
  // The cases lie below, at and above eight characters. The last id has nine letters of two bytes
  // each: eight letters stay whole, where a cut at eight bytes would keep only four.
  const std::pair<std::string, std::string> cases[] = {
      {"1234567890abcdef", "lorvo-12345678.zip"},
      {"short", "lorvo-short.zip"},
      {"exactly8", "lorvo-exactly8.zip"},
      {"ééééééééé", "lorvo-éééééééé.zip"},
  };
  for (const auto& [id, name] : cases) {
    create(id);
    // No answer is set, so the export is cancelled and replies false, but the suggestion has been
    // recorded by then.
    EXPECT_EQ(ok("export_transcription", {{"id", id}}), json(false));
    ASSERT_FALSE(dialog_->asked.empty());
    EXPECT_EQ(dialog_->asked.back().suggested_name, name);
    EXPECT_EQ(dialog_->asked.back().filter_name, "ZIP Archive");
    EXPECT_EQ(dialog_->asked.back().extensions, std::vector<std::string>{"zip"});
  }
}

TEST_F(ExportCommandTest, cancelling_replies_false_and_writes_nothing) {
  create("t");
  EXPECT_EQ(ok("export_transcription", {{"id", "t"}}), json(false));
  for (const auto& e : fs::directory_iterator(dir_.path())) EXPECT_NE(e.path().extension(), ".zip");
}

TEST_F(ExportCommandTest, an_unknown_id_fails_before_any_dialog) {
  // The entry is looked up first, so the user is never asked for a place to save something that
  // does not exist.
  EXPECT_EQ(error("export_transcription", {{"id", "none"}}), "Transcription not found");
  EXPECT_TRUE(dialog_->asked.empty());
}

TEST_F(ExportCommandTest,
       the_archive_is_written_where_the_user_chose_with_text_raw_text_and_audio) {
  // 800 samples at 16000 per second last 50 ms, the `durationMs` given to the entry below.
  std::vector<float> pcm(800, 0.1f);
  auto saved = system::audio_store::save_transcription_audio("t", pcm, 16000);
  ASSERT_TRUE(saved);
  create("t", {{"rawTranscript", "raw words"},
               {"audio", {{"filePath", saved->file_path}, {"durationMs", 50}}}});
  fs::path chosen = dir_ / "my export.zip";
  // The chosen file already exists, so the export has to replace its content.
  write_bytes(chosen, "replaced");
  dialog_->answer = chosen;
  EXPECT_EQ(ok("export_transcription", {{"id", "t"}}), json(true));
  EXPECT_EQ(entry_names(chosen),
            (std::vector<std::string>{"processed.txt", "raw.txt", "audio.wav"}));
  EXPECT_EQ(zip_entry_bytes(chosen, "processed.txt"), "final text");
  EXPECT_EQ(zip_entry_bytes(chosen, "audio.wav"), read_bytes(saved->file_path));
  // 1 January 1980 is the earliest time a ZIP entry can hold. A fixed time keeps the archive
  // independent of when it is made.
  for (const auto& e : zip_entries(chosen)) EXPECT_EQ(e.time, "19800101.000000");
}

TEST_F(ExportCommandTest, the_entry_is_read_before_the_dialog_opens) {
  create("t", {{"rawTranscript", "before"}});
  fs::path chosen = dir_ / "out.zip";
  dialog_->answer = chosen;
  // Changes the entry while the dialog is open. The archive must still hold the texts from before,
  // so the command may not read the entry again after the answer.
  dialog_->on_ask = [&] {
    ok("transcription_update",
       {{"transcription", {{"id", "t"}, {"transcript", "after"}, {"timestamp", 2}}}});
  };
  EXPECT_EQ(ok("export_transcription", {{"id", "t"}}), json(true));
  EXPECT_EQ(zip_entry_bytes(chosen, "processed.txt"), "final text");
  EXPECT_EQ(zip_entry_bytes(chosen, "raw.txt"), "before");
}

TEST_F(ExportCommandTest, a_failed_export_replies_the_error_and_keeps_the_chosen_file) {
  ASSERT_TRUE(system::audio_store::audio_dir());
  // A folder with the name of an audio file: it exists, but reading it as a file fails with error
  // 21, even when the tests run as root.
  fs::create_directories(audio_dir() / "folder.wav");
  create("t",
         {{"audio", {{"filePath", (audio_dir() / "folder.wav").string()}, {"durationMs", 1}}}});
  fs::path chosen = dir_ / "keep.zip";
  write_bytes(chosen, "old archive");
  dialog_->answer = chosen;
  EXPECT_EQ(error("export_transcription", {{"id", "t"}}),
            "Failed to read audio: Is a directory (os error 21)");
  // The old content must survive, so the target may not be emptied before the audio has been read.
  EXPECT_EQ(read_bytes(chosen), "old archive");
}

// Uses the plain data fixture, which registers no dialog. The entry exists, so the missing state
// is the only reason to fail.
TEST_F(DataCommandTest, export_without_a_save_dialog_says_so) {
  ok("transcription_create",
     {{"transcription", {{"id", "t"}, {"transcript", "x"}, {"timestamp", 1}}}});
  EXPECT_EQ(error("export_transcription", {{"id", "t"}}),
            "state not managed for field `dialog` on command `export_transcription`. You must call "
            "`.manage()` "
            "before using this command");
}

}  // namespace
}  // namespace lorvo::testing
