// What the application keeps stays private to the user: new files through the
// file-creation mask, files left readable by an earlier start tightened.
#include "system/private_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
namespace private_files = lorvo::system::private_files;

namespace {

// lstat describes a link itself, not its target. A missing path gives 0, which matches none of the
// expected modes, so the check fails instead of passing by accident.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The mode is set by chmod after writing, because the mode a new file starts with depends on the
// process's mask.
void make_file(const fs::path& p, mode_t mode) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
  ::chmod(p.c_str(), mode);
}

TEST(PrivateFiles, tightening_removes_group_and_other_bits_and_leaves_links_alone) {
  lorvo::testing::TempDir root;
  fs::path tree = root.path() / "com.lorvo.desktop";
  make_file(tree / "logs" / "lorvo.log", 0644);
  make_file(tree / "logs" / "startup_diagnostics.log", 0666);
  make_file(tree / "webview" / "localstorage" / "file__0.localstorage", 0644);
  make_file(tree / "helper", 0755);
  ::chmod((tree / "webview").c_str(), 0755);
  ::chmod((tree / "webview" / "localstorage").c_str(), 0775);
  // Lies beside the tree and can be reached from it only through the link made next.
  make_file(root.path() / "outside.txt", 0644);
  fs::create_symlink(root.path() / "outside.txt", tree / "link");

  // The result is empty both here and for the missing folder at the end, so a tree that does not
  // exist is not reported as a problem.
  EXPECT_TRUE(private_files::tighten_tree(tree).empty());

  // Clearing the low six bits turns 0644 and 0666 into 0600, and 0755 and 0775 into 0700.
  EXPECT_EQ(mode_of(tree / "logs" / "lorvo.log"), 0600u);
  EXPECT_EQ(mode_of(tree / "logs" / "startup_diagnostics.log"), 0600u);
  EXPECT_EQ(mode_of(tree / "webview" / "localstorage" / "file__0.localstorage"), 0600u);
  EXPECT_EQ(mode_of(tree / "helper"), 0700u) << "the owner's bits stay as they were";
  EXPECT_EQ(mode_of(tree / "webview"), 0700u);
  EXPECT_EQ(mode_of(tree / "webview" / "localstorage"), 0700u);
  // chmod follows symbolic links, so a walk that did not skip them would have turned this file's
  // 0644 into 0600.
  EXPECT_EQ(mode_of(root.path() / "outside.txt"), 0644u) << "a link is not followed";
  EXPECT_TRUE(private_files::tighten_tree(root.path() / "missing").empty());
}

TEST(PrivateFiles, the_application_folders_include_the_web_views_cache) {
  // tighten_application_folders takes no path and finds the folders through the environment. All
  // four variables must point into the temporary root first, or it would work on the real user's
  // files.
  lorvo::testing::TempDir root;
  ::setenv("XDG_CACHE_HOME", (root.path() / "cache").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root.path() / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root.path() / "data").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (root.path() / "state").c_str(), 1);
  make_file(root.path() / "cache" / "com.lorvo.desktop" / "hsts-storage.sqlite", 0644);
  make_file(root.path() / "data" / "com.lorvo.desktop" / "webview" / "databases" / "x.db", 0644);
  make_file(root.path() / "state" / "com.lorvo.desktop" / "logs" / "lorvo.log", 0644);
  make_file(root.path() / "config" / "com.lorvo.desktop" / "settings.json", 0644);
  // Belongs to another application in the same cache folder: only the subfolder com.lorvo.desktop
  // may be changed, not the XDG folder around it.
  make_file(root.path() / "cache" / "someone-else" / "kept.txt", 0644);
  private_files::tighten_application_folders();
  for (const char* p :
       {"cache/com.lorvo.desktop/hsts-storage.sqlite",
        "data/com.lorvo.desktop/webview/databases/x.db", "state/com.lorvo.desktop/logs/lorvo.log",
        "config/com.lorvo.desktop/settings.json"})
    EXPECT_EQ(mode_of(root.path() / p), 0600u) << p;
  EXPECT_EQ(mode_of(root.path() / "cache" / "com.lorvo.desktop"), 0700u);
  EXPECT_EQ(mode_of(root.path() / "cache" / "someone-else" / "kept.txt"), 0644u);
  // The variables are removed, not set back to earlier values, so that later tests do not look
  // into a deleted folder.
  for (const char* var : {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
    ::unsetenv(var);
}

TEST(PrivateFiles, new_files_are_private_once_the_mask_is_set) {
  lorvo::testing::TempDir root;
  // The mask applies to the whole process, so the previous one is kept and put back once the two
  // entries exist.
  mode_t before = private_files::make_new_files_private();
  // The stream asks for 0666 and create_directory for 0777; without the group and other bits that
  // leaves 0600 and 0700.
  std::ofstream(root.path() / "new.txt") << "x";
  fs::create_directory(root.path() / "new-folder");
  ::umask(before);
  // The mask matters only at creation, so restoring it before these checks does not change the
  // modes they read.
  EXPECT_EQ(mode_of(root.path() / "new.txt"), 0600u);
  EXPECT_EQ(mode_of(root.path() / "new-folder"), 0700u);
}

}  // namespace
