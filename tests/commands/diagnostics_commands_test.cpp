// export_diagnostics through the dispatcher with a scripted save dialog: what
// the dialog is asked, cancel, the archive's entries and their contents as an
// independent zip reader sees them, and failures that leave the chosen file
// as it was and no partial archive beside it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include "commands/command_table.h"
#include "commands/data/zip_listing.h"
#include "framework/dispatcher.h"
#include "platform/save_dialog.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"
#include "utils/paths.h"

namespace lorvo::testing {
namespace {
namespace fs = std::filesystem;
using commands::json;

// Answers every dialog with `answer` (none: cancel) and remembers the asks.
class ScriptedSaveDialog : public platform::SaveDialog {
 public:
  // The ask is stored under the lock and the lock is released before done runs, so a completion
  // that leads back to this dialog, or to a reader of the list, cannot block on the mutex. The
  // reply is given inside this call, with no wait for a user.
  void ask_save_path(platform::SaveDialogOptions options, platform::SaveDialogDone done) override {
    {
      std::lock_guard lock(mutex);
      asked.push_back(options);
    }
    // Read without the lock, so a test has to set the answer before it dispatches the command;
    // export_to keeps that order.
    done(answer);
  }
  std::optional<fs::path> answer;
  std::mutex mutex;
  std::vector<platform::SaveDialogOptions> asked;
};

// Replaces whatever the path held. The stream is a temporary, so it is flushed and closed when the
// statement ends and the next line already sees the bytes.
void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string, so compare against non-empty content to
// prove that the file is still there.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs the command against a private state folder inside a temporary directory. The directory is
// declared first and so destroyed last, after the app and the dialog that may still refer to paths
// in it.
class ExportDiagnosticsTest : public ::testing::Test {
 protected:
  // The variable is set before logs_dir() is asked for, so the log folder lands under this test's
  // own "state" folder. That folder is why "state" turns up in the directory listings the tests
  // expect.
  ExportDiagnosticsTest() {
    ::setenv("XDG_STATE_HOME", (dir_.path() / "state").c_str(), 1);
    // The app gets the dialog as the interface type while the fixture keeps the concrete one. Both
    // share one object, so a test can script the answer and inspect the asks.
    app_.state().manage<platform::SaveDialog>(dialog_);
    auto logs = system::paths::logs_dir();
    // A constructor cannot use the ASSERT macros, which return from the function, so a failure is
    // recorded here and the next line falls back to an empty path instead of dereferencing an
    // error.
    EXPECT_TRUE(logs) << logs.error();
    logs_ = logs ? *logs : fs::path();
  }
  ~ExportDiagnosticsTest() override { ::unsetenv("XDG_STATE_HOME"); }

  // Scripts the dialog first, then sends the command through the dispatcher. An empty chosen path
  // plays the user cancelling.
  Result<json> export_to(std::optional<fs::path> chosen, const std::string& info) {
    dialog_->answer = std::move(chosen);
    return call_command(table_, app_, "export_diagnostics", {{"diagnosticsInfo", info}});
  }
  // Keeps archive order and repeated names, which lets a test check the first entry and the total
  // count.
  std::vector<std::string> names(const fs::path& archive) {
    std::vector<std::string> out;
    for (const auto& e : zip_entries(archive)) out.push_back(e.name);
    return out;
  }
  // Files in the chosen folder other than the log folder's tree.
  std::set<std::string> files_in(const fs::path& folder) {
    // Looks one level deep and lists folders as well as files, so the whole log tree shows up as
    // the single name "state". The iterator throws if the folder does not exist.
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
  }

  TempDir dir_;
  fs::path logs_;
  FakeApp app_;
  commands::CommandTable table_ = commands::build_command_table();
  std::shared_ptr<ScriptedSaveDialog> dialog_ = std::make_shared<ScriptedSaveDialog>();
};

TEST_F(ExportDiagnosticsTest, cancelling_the_dialog_replies_false_and_writes_nothing) {
  // The folder must exist before files_in looks at it.
  fs::create_directories(dir_.path() / "out");
  auto reply = export_to(std::nullopt, "report");
  // Cancelling is a successful reply that carries false, not an error, so the result and its value
  // are checked separately.
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, json(false));
  // Fatal on a wrong count, because the lines below index the first ask.
  ASSERT_EQ(dialog_->asked.size(), 1u);
  EXPECT_EQ(dialog_->asked[0].suggested_name, "lorvo-diagnostics.zip");
  EXPECT_EQ(dialog_->asked[0].filter_name, "ZIP Archive");
  EXPECT_EQ(dialog_->asked[0].extensions, std::vector<std::string>{"zip"});
  EXPECT_TRUE(files_in(dir_.path() / "out").empty());
}

TEST_F(ExportDiagnosticsTest, the_archive_holds_the_report_unchanged_and_every_log_file_sanitised) {
  // The report uses the same phrase that is redacted in the log below, which shows that redaction
  // applies to logs and leaves the report alone.
  const std::string report =
      "=== Razuva Diagnostics ===\nProcessed transcript: stays in the report\n";
  write_bytes(logs_ / "lorvo.log",
              "[2025-06-01][14:03:07.123][INFO][desktop_lib::app] Processed transcript: secret\n"
              "[2025-06-01][14:03:07.124][INFO][desktop_lib::app] setup done\n");
  write_bytes(logs_ / "startup_diagnostics.log", "os: linux\n");
  // A link to a file outside the log folder is exported under the link's own name, with the
  // target's text redacted like any other log.
  write_bytes(dir_.path() / "elsewhere.log", "LLM raw output: linked secret\n");
  fs::create_symlink(dir_.path() / "elsewhere.log", logs_ / "linked.log");
  // Neither a subfolder nor a link to one may add entries: nested.log must be missing from the
  // archive by both routes.
  fs::create_directories(logs_ / "old");
  write_bytes(logs_ / "old" / "nested.log", "never exported");
  fs::create_directory_symlink(logs_ / "old", logs_ / "folder-link");

  fs::path chosen = dir_.path() / "my diagnostics.zip";
  write_bytes(chosen, "an older file the user chose to replace");
  auto reply = export_to(chosen, report);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, json(true));

  auto entries = names(chosen);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front(), "diagnostics.txt");
  // Compared as a set because the order of the logs after the report is not part of the contract.
  EXPECT_EQ(
      std::set<std::string>(entries.begin() + 1, entries.end()),
      (std::set<std::string>{"logs/lorvo.log", "logs/startup_diagnostics.log", "logs/linked.log"}));
  // A set hides repeats, so the count is checked too: one report and three logs make 4.
  EXPECT_EQ(entries.size(), 4u);
  EXPECT_TRUE(zip_is_sound(chosen));
  EXPECT_EQ(zip_entry_bytes(chosen, "diagnostics.txt"), report);
  EXPECT_EQ(zip_entry_bytes(chosen, "logs/lorvo.log"),
            "[2025-06-01][14:03:07.123][INFO][desktop_lib::app] Processed transcript: [REDACTED]\n"
            "[2025-06-01][14:03:07.124][INFO][desktop_lib::app] setup done\n");
  EXPECT_EQ(zip_entry_bytes(chosen, "logs/linked.log"), "LLM raw output: [REDACTED]\n");
  EXPECT_EQ(zip_entry_bytes(chosen, "logs/startup_diagnostics.log"), "os: linux\n");
  // The fixed time makes the entries independent of when the logs were written. Comparing three
  // letters accepts Deflate at whatever level zipinfo reports.
  for (const auto& e : zip_entries(chosen)) {
    EXPECT_EQ(e.time, "19800101.000000") << e.name;
    EXPECT_EQ(e.method.substr(0, 3), "def") << e.name;
  }
  // zipinfo's first columns: a regular rw-r--r-- file made on Unix.
  std::istringstream listing(run_output("zipinfo " + shell_quote(chosen.string())));
  std::vector<std::string> modes;
  for (std::string row; std::getline(listing, row);) {
    std::istringstream fields(row);
    std::string mode, version, system;
    // A permission string has 10 characters, which drops the heading and summary rows: "Archive:"
    // has 8.
    if (fields >> mode >> version >> system && mode.size() == 10)
      modes.push_back(mode + " " + system);
  }
  EXPECT_EQ(modes, std::vector<std::string>(4, "-rw-r--r-- unx"));
  // No temporary file may stay beside the finished archive.
  EXPECT_EQ(files_in(dir_.path()),
            (std::set<std::string>{"state", "elsewhere.log", "my diagnostics.zip"}));
}

TEST_F(ExportDiagnosticsTest, an_empty_report_and_an_empty_log_folder_give_one_empty_entry) {
  fs::path chosen = dir_.path() / "d.zip";
  auto reply = export_to(chosen, "");
  ASSERT_TRUE(reply) << reply.error();
  // This check proves the entry exists; the bytes check below cannot, since unzip also prints
  // nothing to standard output for a missing entry.
  EXPECT_EQ(names(chosen), std::vector<std::string>{"diagnostics.txt"});
  EXPECT_EQ(zip_entry_bytes(chosen, "diagnostics.txt"), "");
  EXPECT_TRUE(zip_is_sound(chosen));
}

TEST_F(ExportDiagnosticsTest,
       logs_with_invalid_utf8_are_still_redacted_and_odd_names_do_not_clash) {
  // The byte 0xff can never occur in UTF-8. It has to come through unchanged while the line after
  // it is still redacted.
  const std::string content = "bad \xff byte\nProcessed transcript: private\n";
  write_bytes(logs_ / "a\xff.log", content);
  write_bytes(logs_ / "b\xfe.log", "second\n");
  fs::path chosen = dir_.path() / "d.zip";
  auto reply = export_to(chosen, "r");
  ASSERT_TRUE(reply) << reply.error();
  auto entries = names(chosen);
  // Both file names are invalid UTF-8 and fall back to the same name, so the second one added gets
  // "-2".
  EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()),
            (std::set<std::string>{"diagnostics.txt", "logs/unknown", "logs/unknown-2"}));
  // Which log gets the suffix depends on the order they are visited, so the two bodies are
  // compared as a set.
  std::set<std::string> bodies{zip_entry_bytes(chosen, "logs/unknown"),
                               zip_entry_bytes(chosen, "logs/unknown-2")};
  EXPECT_EQ(bodies, (std::set<std::string>{"bad \xff byte\nProcessed transcript: [REDACTED]\n",
                                           "second\n"}));
}

TEST_F(ExportDiagnosticsTest, a_log_that_cannot_be_read_fails_and_keeps_the_chosen_file) {
  write_bytes(logs_ / "lorvo.log", "fine\n");
  // Reading a process's memory from address 0 fails with an I/O error, for
  // root too: a regular file whose read fails.
  fs::create_symlink("/proc/self/mem", logs_ / "broken.log");
  fs::path chosen = dir_.path() / "keep.zip";
  write_bytes(chosen, "old archive");
  auto reply = export_to(chosen, "r");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Failed to read log: Input/output error (os error 5)");
  EXPECT_EQ(read_bytes(chosen), "old archive");
  // The failed export must also clean up after itself: a partial archive would appear here as an
  // extra name.
  EXPECT_EQ(files_in(dir_.path()), (std::set<std::string>{"state", "keep.zip"}));
}

TEST_F(ExportDiagnosticsTest, a_destination_that_cannot_be_created_says_so_and_reads_no_log) {
  // If logs were read before the destination was created, this one would give "Failed to read log"
  // instead of the error expected below.
  fs::create_symlink("/proc/self/mem", logs_ / "broken.log");
  auto reply = export_to(dir_.path() / "missing" / "d.zip", "r");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Failed to create file: No such file or directory (os error 2)");
}

TEST_F(ExportDiagnosticsTest, a_missing_argument_is_refused_before_the_dialog) {
  auto reply = call_command(table_, app_, "export_diagnostics", json::object());
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().find("missing required key diagnosticsInfo"), std::string::npos);
  // No ask was recorded, so the arguments are checked before the user sees a dialog.
  EXPECT_TRUE(dialog_->asked.empty());
}

}  // namespace
}  // namespace lorvo::testing
