// The start-at-login entry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "framework/plugins/autostart.h"

namespace lorvo::framework::autostart {
namespace {

// Points XDG_CONFIG_HOME at a scratch directory for each test, so entries are written and looked
// up there rather than in the user's real login configuration.
class Autostart : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied into a string because the setenv below may invalidate the pointer from getenv;
    // nullopt records that the variable was unset, which differs from set but empty.
    saved_ = old ? std::optional<std::string>(old) : std::nullopt;
    // The process id keeps test processes running at the same time out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() / ("autostart-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_)
      setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
  std::optional<std::string> saved_;
};

TEST_F(Autostart, enable_writes_an_entry_with_the_hidden_flag_and_disable_removes_it) {
  Entry entry{"com.lorvo.desktop", "Razuva", "AI voice dictation", "/opt/My Apps/lorvo"};
  // SetUp creates no autostart subdirectory, so a missing entry must read as disabled, and enable
  // has to create the directory itself.
  EXPECT_FALSE(*is_enabled(entry.identifier));
  ASSERT_TRUE(enable(entry));
  auto path = dir_ / "autostart" / "com.lorvo.desktop.desktop";
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("Exec=\"/opt/My Apps/lorvo\" --lorvo-autostart-hidden\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("Name=Razuva\n"), std::string::npos);
  EXPECT_TRUE(*is_enabled(entry.identifier));
  ASSERT_TRUE(enable(entry)) << "enabling twice replaces the entry";
  ASSERT_TRUE(disable(entry.identifier));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(disable(entry.identifier)) << "absent is fine";
}

TEST_F(Autostart, an_entry_switched_off_by_session_settings_counts_as_disabled) {
  std::filesystem::create_directories(dir_ / "autostart");
  for (const char* off : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    // The temporary stream closes at the end of this statement, so the file is complete before
    // is_enabled reads it. Opening truncates, so the second pass holds only its own switch.
    std::ofstream(dir_ / "autostart" / "com.lorvo.desktop.desktop")
        << "[Desktop Entry]\nType=Application\nExec=lorvo\n"
        << off << "\n";
    EXPECT_FALSE(*is_enabled("com.lorvo.desktop")) << off;
  }
}

// Two layers of escaping meet here. Inside quotes $ becomes \$, then the entry's string rules
// double the backslash, so the file holds \\$HOME. A percent sign is doubled because a single one
// starts a field code, and that alone needs no quotes.
TEST(AutostartExec, arguments_are_quoted_as_desktop_entries_want) {
  struct Case {
    const char* argument;
    const char* exec;
  } cases[] = {
      {"/usr/bin/lorvo", "/usr/bin/lorvo"},
      {"/opt/my apps/lorvo", "\"/opt/my apps/lorvo\""},
      {"/opt/$HOME/lorvo", "\"/opt/\\\\$HOME/lorvo\""},
      {"/opt/100%/lorvo", "/opt/100%%/lorvo"},
      {"/opt/a\"b", "\"/opt/a\\\\\"b\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_exec_argument(c.argument), c.exec) << c.argument;
}

}  // namespace
}  // namespace lorvo::framework::autostart
