/*
 * Checks where the application's folders and its database lie, and which of them are created on
 * request. The fixture points HOME into a temporary folder and clears the XDG variables; a test
 * then changes the environment and calls the path functions, which must follow its current values.
 * The environment belongs to the whole process and is not restored afterwards, so each test relies
 * on SetUp to begin from a known state.
 */
#include "utils/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
namespace paths = lorvo::system::paths;

namespace {

// A user account whose only known folder is HOME (no XDG variables).
class FreshAccount : public ::testing::Test {
 protected:
  void SetUp() override {
    // Values inherited from the session running the tests would send the folders outside the
    // temporary root.
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) ::unsetenv(var);
    set_home(root_.path() / "home");
    fs::create_directory(home_);
  }
  // Only sets the variable; the folder itself is not created. Tests that switch to another home
  // leave that to the code under test.
  void set_home(const fs::path& home) {
    home_ = home;
    ::setenv("HOME", home.c_str(), 1);
  }
  // If stat fails, st stays zeroed and the result is 0, which differs from each mode expected
  // here.
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
  }

  lorvo::testing::TempDir root_;
  fs::path home_;
};

}  // namespace

TEST_F(FreshAccount, database_path_creates_only_the_private_configuration_folder) {
  auto path = paths::database_path();
  ASSERT_TRUE(path) << path.error();
  fs::path config = home_ / ".config" / "com.lorvo.desktop";
  EXPECT_EQ(*path, config / "lorvo.db");
  EXPECT_TRUE(fs::is_directory(config));
  // The path is handed out before the database exists; making the file is left to whoever opens
  // it.
  EXPECT_FALSE(fs::exists(*path));
  EXPECT_EQ(mode_of(config), 0700u);
  EXPECT_EQ(*paths::database_url(), "sqlite:" + (config / "lorvo.db").string());
}

TEST_F(FreshAccount, each_folder_lands_under_its_xdg_default_and_is_created_as_the_table_says) {
  struct Case {
    const char* name;
    lorvo::Result<fs::path> (*operation)();
    fs::path expected;
    bool created;
  } cases[] = {
      {"storage", paths::storage_dir, home_ / ".local/share/com.lorvo.desktop/storage", true},
      {"transcription models", paths::transcription_models_dir,
       home_ / ".local/share/com.lorvo.desktop/transcription-models", false},
      {"transcription audio", paths::transcription_audio_dir,
       home_ / ".local/share/com.lorvo.desktop/transcription-audio", true},
      {"logs", paths::logs_dir, home_ / ".local/state/com.lorvo.desktop/logs", true},
      {"config", paths::config_dir, home_ / ".config/com.lorvo.desktop", true},
  };
  for (const auto& c : cases) {
    auto path = c.operation();
    ASSERT_TRUE(path) << c.name << ": " << path.error();
    EXPECT_EQ(*path, c.expected) << c.name;
    // Compared with created instead of true, so the row for the models folder also checks that
    // asking for its path does not create it.
    EXPECT_EQ(fs::is_directory(c.expected), c.created) << c.name;
    if (c.created) {
      EXPECT_EQ(mode_of(c.expected), 0700u) << c.name;
    }
  }
}

TEST_F(FreshAccount, xdg_variables_win_when_absolute_and_are_ignored_when_relative) {
  ::setenv("XDG_CONFIG_HOME", (root_.path() / "cfg").c_str(), 1);
  ::setenv("XDG_STATE_HOME", "relative/state", 1);
  // cfg does not exist yet, so missing parents must be created too. The relative state path is
  // ignored, as the XDG base directory rules ask, and the default under HOME is used.
  EXPECT_EQ(*paths::database_path(), root_.path() / "cfg" / "com.lorvo.desktop" / "lorvo.db");
  EXPECT_EQ(*paths::logs_dir(), home_ / ".local/state/com.lorvo.desktop/logs");
}

TEST_F(FreshAccount, an_existing_folder_keeps_its_mode) {
  fs::path logs = home_ / ".local/state/com.lorvo.desktop/logs";
  fs::create_directories(logs);
  // 0700 applies to folders the code creates; a mode the user chose for an existing one must
  // survive the call.
  fs::permissions(logs, fs::perms(0750));
  ASSERT_TRUE(paths::logs_dir());
  EXPECT_EQ(mode_of(logs), 0750u);
}

TEST_F(FreshAccount, database_url_keeps_spaces_and_question_marks_unchanged) {
  // A URL parser would take "?mode=ro" as a query. Here it is part of a folder name, so it has to
  // appear in the result as plain path text, without percent-encoding.
  set_home(root_.path() / "my home?mode=ro");
  auto url = paths::database_url();
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(
      *url,
      "sqlite:" + (root_.path() / "my home?mode=ro/.config/com.lorvo.desktop/lorvo.db").string());
}

TEST_F(FreshAccount, a_home_that_is_not_utf8_gives_a_database_path_but_no_url) {
  // A lone 0xE9 byte starts a three-byte UTF-8 sequence that never follows. Linux accepts it in a
  // file name, so the folder can be created, but the text form of the URL has to be refused.
  set_home(root_.path() / "caf\xE9");
  auto path = paths::database_path();
  ASSERT_TRUE(path) << path.error();
  EXPECT_TRUE(fs::is_directory(path->parent_path()));
  auto url = paths::database_url();
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error(), "Invalid database path");
}

TEST_F(FreshAccount, fails_without_a_home_and_when_a_file_is_in_the_way) {
  ::unsetenv("HOME");
  // Without HOME the lookup fails; it does not fall back on another source for the home folder.
  EXPECT_FALSE(paths::database_path());
  EXPECT_FALSE(paths::logs_dir());
  ::setenv("HOME", "not/absolute", 1);
  EXPECT_FALSE(paths::storage_dir());

  set_home(root_.path() / "home");
  fs::create_directories(home_ / ".local/share");
  // A regular file holds the name of the application's folder, so storage cannot be created
  // beneath it, and the error must name the path.
  std::ofstream(home_ / ".local/share/com.lorvo.desktop") << "a file, not a folder";
  auto storage = paths::storage_dir();
  ASSERT_FALSE(storage);
  EXPECT_NE(storage.error().find("com.lorvo.desktop"), std::string::npos) << storage.error();
}
