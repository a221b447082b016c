// Replacing the executable: the new file arrives whole under the old name
// in one rename, and a failure leaves the old file and no temporary file.
#include "system/update/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace lorvo::system::update {
namespace {
namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReplaceExecutable, puts_the_new_file_in_place_in_one_rename) {
  testing::TempDir dir;
  auto target = dir.path() / "lorvo";
  write(target, "old program");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  // A second name for the old file: a rename leaves it as it was, a rewrite
  // in place would change it.
  fs::create_hard_link(target, dir.path() / "old-link");

  auto done = replace_executable(target, "new program");
  ASSERT_TRUE(done) << done.error();

  EXPECT_EQ(read(target), "new program");
  EXPECT_EQ(read(dir.path() / "old-link"), "old program");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"lorvo", "old-link"}));
}

TEST(ReplaceExecutable, a_failure_leaves_the_old_file_and_no_temporary_file) {
  testing::TempDir dir;
  struct Case {
    const char* name;
    fs::path target;
    const char* os_error;
  };
  // A folder where the executable should be cannot be renamed over.
  fs::create_directories(dir.path() / "bin" / "lorvo");
  write(dir.path() / "bin" / "lorvo" / "keep", "kept");
  const Case cases[] = {
      {"target is a folder", dir.path() / "bin" / "lorvo", "Is a directory (os error 21)"},
      {"folder is missing", dir.path() / "gone" / "lorvo",
       "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto done = replace_executable(c.target, "new program");
    ASSERT_FALSE(done) << c.name;
    EXPECT_NE(done.error().find(c.os_error), std::string::npos) << c.name << ": " << done.error();
  }
  EXPECT_EQ(names_in(dir.path() / "bin"), (std::vector<std::string>{"lorvo"}));
  EXPECT_EQ(read(dir.path() / "bin" / "lorvo" / "keep"), "kept");
}

TEST(ReplaceExecutable, the_running_executable_is_this_test_program) {
  auto exe = running_executable();
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_EQ(exe->filename(), "tests_system_update");
}

}  // namespace
}  // namespace lorvo::system::update
