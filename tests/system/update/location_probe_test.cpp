// The location probe: a folder that takes a new file answers true and keeps
// nothing of the probe; a read-only mount, a missing folder and a planted
// link answer false without touching anything.
#include "system/update/location_probe.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace lorvo::system::update {
namespace {
namespace fs = std::filesystem;

constexpr int kNoMount = 77;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(LocationProbe, a_writable_folder_answers_true_and_keeps_no_probe_file) {
  testing::TempDir dir;
  EXPECT_TRUE(folder_takes_new_files(dir.path()));
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(LocationProbe, a_missing_folder_answers_false) {
  testing::TempDir dir;
  EXPECT_FALSE(folder_takes_new_files(dir.path() / "gone"));
  EXPECT_FALSE(fs::exists(dir.path() / "gone"));
}

// The probe runs in a child with a mount namespace of its own, so the
// read-only mount never outlives the test, whatever happens to it.
TEST(LocationProbe, a_read_only_mount_answers_false) {
  testing::TempDir dir;
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0) ::_exit(kNoMount);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(kNoMount);
    if (::mount("tmpfs", dir.path().c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0) ::_exit(kNoMount);
    ::_exit(folder_takes_new_files(dir.path()) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoMount) GTEST_SKIP() << "this machine does not allow a private read-only mount";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a read-only mount was taken as writable";
}

TEST(LocationProbe, a_link_under_the_probe_name_is_not_followed) {
  testing::TempDir dir;
  auto victim = dir.path() / "victim";
  std::ofstream(victim) << "keep me";
  fs::create_symlink(victim, dir.path() / kWriteProbeName);

  EXPECT_FALSE(folder_takes_new_files(dir.path()));
  EXPECT_EQ(read(victim), "keep me");
}

TEST(LocationProbe, the_folder_is_the_one_that_holds_the_executable) {
  struct Case {
    fs::path executable;
    const char* folder;  // nullptr: the error
  };
  const Case cases[] = {
      {"/opt/lorvo/lorvo", "/opt/lorvo"},
      {"/usr/bin/lorvo", "/usr/bin"},
      {"lorvo", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto folder = app_parent_folder(c.executable);
    if (!c.folder) {
      ASSERT_FALSE(folder) << c.executable;
      EXPECT_EQ(folder.error(), "Could not determine app parent directory");
      continue;
    }
    ASSERT_TRUE(folder) << c.executable;
    EXPECT_EQ(*folder, fs::path(c.folder));
  }
}

TEST(LocationProbe, the_running_test_binary_lives_in_a_folder_it_can_write) {
  auto writable = check_app_location_writable();
  ASSERT_TRUE(writable) << writable.error();
  EXPECT_TRUE(*writable);
}

}  // namespace
}  // namespace lorvo::system::update
