/*
 * Picks a flavour from the environment, loads the matching .env file from two temporary folders
 * and reads the effect back with getenv. The process environment is the state the tests share, so
 * the fixture clears its variables before each test. load_env_for_flavor handles one folder and
 * tells whether it loaded a file; load_flavor_env_from walks the folders in order and adds the
 * fallback to the dev file. Problems show up as lines on stderr, which the tests capture.
 */
#include "app/flavor_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
namespace flavor_env = lorvo::app::flavor_env;

namespace {

// Keeps an unset variable (nullopt) apart from one set to the empty string, a difference the
// override test depends on.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// Binary mode puts the bytes on disk unchanged, including a byte order mark. The temporary stream
// closes at the end of the statement, so the file is complete before the loader opens it.
void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class FlavorEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    // A value left by an earlier test would win over the file and hide what the loader did.
    for (const char* v :
         {"FLAVOR", "VITE_FLAVOR", "LORVO_T_A", "LORVO_T_B", "LORVO_T_C", "LORVO_T_D"})
      ::unsetenv(v);
    fs::create_directory(first());
    fs::create_directory(second());
  }
  fs::path first() const { return root_.path() / "resources"; }
  fs::path second() const { return root_.path() / "checkout"; }
  // The order is the priority: resources is searched before checkout.
  std::vector<fs::path> dirs() const { return {first(), second()}; }

  lorvo::testing::TempDir root_;
};

}  // namespace

TEST_F(FlavorEnv, flavour_comes_from_flavor_then_the_web_variable_then_dev) {
  // A null pointer stands for an unset variable, "" for one that is set but empty.
  struct Case {
    const char* flavor;
    const char* web;
    std::string expected;
  } cases[] = {
      {nullptr, nullptr, "dev"},         {"prod", "staging", "prod"},
      {nullptr, "staging", "staging"},   {"", "staging", ""},  // set but empty is the empty flavour
      {"caf\xE9", "staging", "staging"},                       // not valid UTF-8 counts as unset
      {"caf\xE9", nullptr, "dev"},
  };
  for (const auto& c : cases) {
    c.flavor ? ::setenv("FLAVOR", c.flavor, 1) : ::unsetenv("FLAVOR");
    c.web ? ::setenv("VITE_FLAVOR", c.web, 1) : ::unsetenv("VITE_FLAVOR");
    EXPECT_EQ(flavor_env::current_flavor(), c.expected) << (c.flavor ? c.flavor : "(unset)");
  }
}

TEST_F(FlavorEnv, the_file_never_overrides_the_environment) {
  ::setenv("LORVO_T_A", "from the environment", 1);
  ::setenv("LORVO_T_C", "", 1);
  write(first() / ".env.dev",
        "LORVO_T_A=from the file\nLORVO_T_B=set by the file\nLORVO_T_C=not empty\n");
  // The result is true because the file was loaded, even though LORVO_T_B is the only variable it
  // could add; LORVO_T_C is empty but set, so it is kept.
  EXPECT_TRUE(flavor_env::load_env_for_flavor(first(), "dev"));
  EXPECT_EQ(env("LORVO_T_A"), "from the environment");
  EXPECT_EQ(env("LORVO_T_B"), "set by the file");
  EXPECT_EQ(env("LORVO_T_C"), "");
}

TEST_F(FlavorEnv, a_malformed_third_line_keeps_two_and_the_next_folder_cannot_override_them) {
  write(first() / ".env.prod", "LORVO_T_A=1\nLORVO_T_B=2\nthis line is broken\nLORVO_T_C=never\n");
  write(second() / ".env.prod", "LORVO_T_A=second\nLORVO_T_D=from the second folder\n");
  ::testing::internal::CaptureStderr();
  flavor_env::load_flavor_env_from(dirs(), "prod");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[flavor_env] Unable to load " + (first() / ".env.prod").string() +
                     ": line 3: expected '=' after the variable name `this`\n");
  EXPECT_EQ(env("LORVO_T_A"), "1");
  EXPECT_EQ(env("LORVO_T_B"), "2");
  EXPECT_EQ(env("LORVO_T_C"), std::nullopt);
  EXPECT_EQ(env("LORVO_T_D"), "from the second folder");
}

TEST_F(FlavorEnv, folders_are_tried_in_order_and_the_dev_file_is_the_fallback) {
  struct Case {
    const char* name;
    std::vector<std::pair<fs::path, std::string>> files;  // folder-relative file, LORVO_T_A value
    std::string flavor;
    std::optional<std::string> loaded;
  } cases[] = {
      {"first folder wins",
       {{"resources/.env.prod", "first"}, {"checkout/.env.prod", "second"}},
       "prod",
       "first"},
      {"second folder when the first has none",
       {{"checkout/.env.prod", "second"}},
       "prod",
       "second"},
      {"dev file for a flavour without one", {{"checkout/.env.dev", "dev"}}, "prod", "dev"},
      {"the flavour's file before any dev file",
       {{"resources/.env.dev", "dev"}, {"checkout/.env.prod", "prod"}},
       "prod",
       "prod"},
      {"empty flavour reads \".env.\"",
       {{"resources/.env.", "empty"}, {"resources/.env.dev", "dev"}},
       "",
       "empty"},
      {"empty flavour falls back to dev", {{"resources/.env.dev", "dev"}}, "", "dev"},
      {"dev without a file loads nothing", {{"resources/.env.prod", "prod"}}, "dev", std::nullopt},
  };
  // The flavour's own file is looked for in both folders before a dev file counts: with
  // resources/.env.dev and checkout/.env.prod, flavour prod loads "prod" from the second folder.
  for (const auto& c : cases) {
    ::unsetenv("LORVO_T_A");
    for (const auto& dir : dirs())
      for (const auto& entry : fs::directory_iterator(dir)) fs::remove(entry.path());
    for (const auto& [file, value] : c.files)
      write(root_.path() / file, "LORVO_T_A=" + value + "\n");
    ::testing::internal::CaptureStderr();
    flavor_env::load_flavor_env_from(dirs(), c.flavor);
    // A folder without the file is a normal case and prints nothing.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.name;
    EXPECT_EQ(env("LORVO_T_A"), c.loaded) << c.name;
  }
}

TEST_F(FlavorEnv, a_file_that_cannot_be_read_is_reported_and_the_next_folder_tried) {
  fs::create_directory(first() / ".env.dev");  // exists, but is no file
  // The file starts with a UTF-8 byte order mark, which must not become part of the first
  // variable's name, and the # inside the quotes belongs to the value.
  write(second() / ".env.dev", "\xEF\xBB\xBFLORVO_T_A=\"quoted # not a comment\"\n");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(flavor_env::load_env_for_flavor(first(), "dev"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[flavor_env] Unable to load " +
                                                          (first() / ".env.dev").string() +
                                                          ": Is a directory (os error 21)\n");
  EXPECT_FALSE(flavor_env::load_env_for_flavor(root_.path() / "missing", "dev"));
  ::testing::internal::CaptureStderr();
  // The unreadable entry in the first folder does not end the search, so the value comes from the
  // second.
  flavor_env::load_flavor_env_from(dirs(), "dev");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(env("LORVO_T_A"), "quoted # not a comment");
}

TEST(FlavorEnvSearch, looks_beside_the_executable_then_in_the_source_checkout) {
  auto dirs = flavor_env::search_dirs();
  ASSERT_FALSE(dirs.empty());
  EXPECT_EQ(dirs.back(), fs::path(LORVO_SOURCE_PARENT_DIR));
  fs::path exe = fs::read_symlink("/proc/self/exe");
  // The ".." stays in the path because the comparison below is on the path as written, not on the
  // folder it leads to.
  fs::path resources = exe.parent_path() / ".." / "share" / "lorvo";
  // The resources folder is listed when it exists; the checkout is listed in either case and comes
  // last.
  EXPECT_EQ(dirs.size(), fs::exists(resources) ? 2u : 1u);
  if (dirs.size() == 2) {
    EXPECT_EQ(dirs.front(), resources);
  }
}
