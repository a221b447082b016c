// The file store's path rules on a real folder: the texts for empty,
// absolute, "..", root and dot-only paths, links that lead out of the root,
// whole-file replacement, and media types by extension.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "db/test_db.h"
#include "system/storage_repository.h"

namespace lorvo::system::storage_repo {
namespace {
namespace fs = std::filesystem;
using lorvo::testing::read_bytes;
using lorvo::testing::write_bytes;

class StorageRepoTest : public ::testing::Test {
 protected:
  StorageRepoTest() {
    fs::create_directories(root());
    fs::create_directories(dir_ / "outside");
    write_bytes(dir_ / "outside" / "secret.png", "secret");
    fs::create_symlink(dir_ / "outside", root() / "out");
    fs::create_symlink(dir_ / "outside" / "secret.png", root() / "secret-link.png");
  }
  fs::path root() const { return dir_ / "storage"; }

  testing::TempDir dir_;
  StorageRepo repo_{dir_ / "storage"};
};

struct PathCase {
  std::string rel;
  std::string resolved_or_error;  // relative to the root when it resolves
  bool resolves;
};

TEST_F(StorageRepoTest, paths_resolve_under_the_root_or_fail_with_their_texts) {
  const PathCase cases[] = {
      {"icons/app.png", "icons/app.png", true},
      {"./icons/./app.png", "icons/app.png", true},
      {"icons//app.png", "icons/app.png", true},
      {"icons/", "icons", true},
      {"", std::string(kEmptyPath), false},
      {"/etc/passwd", std::string(kAbsolutePath), false},
      {"//double", std::string(kAbsolutePath), false},
      {"..", std::string(kTraversal), false},
      {"../outside/secret.png", std::string(kTraversal), false},
      {"icons/../app.png", std::string(kTraversal), false},
      {".", std::string(kOnlyDots), false},
      {"./././", std::string(kOnlyDots), false},
      {"out/secret.png", std::string(kTraversal), false},
      {"out/new/file.png", std::string(kTraversal), false},
      {"secret-link.png", std::string(kTraversal), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.rel + "\"");
    auto resolved = repo_.resolve_relative_path(c.rel);
    ASSERT_EQ(static_cast<bool>(resolved), c.resolves)
        << (resolved ? resolved->string() : resolved.error());
    if (c.resolves)
      EXPECT_EQ(*resolved, root() / c.resolved_or_error);
    else
      EXPECT_EQ(resolved.error(), c.resolved_or_error);
  }
}

TEST_F(StorageRepoTest, upload_creates_folders_replaces_whole_files_and_never_writes_outside) {
  std::vector<uint8_t> first = {1, 2, 3}, second = {9};
  ASSERT_TRUE(repo_.upload_data("a/b/icon.png", first));
  EXPECT_EQ(read_bytes(root() / "a" / "b" / "icon.png"), std::string("\1\2\3"));
  ASSERT_TRUE(repo_.upload_data("a/b/icon.png", second));
  EXPECT_EQ(read_bytes(root() / "a" / "b" / "icon.png"), std::string("\x09"));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root() / "a" / "b"))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"icon.png"});

  auto escaped = repo_.upload_data("out/secret.png", second);
  ASSERT_FALSE(escaped);
  EXPECT_EQ(escaped.error(), kTraversal);
  EXPECT_FALSE(repo_.upload_data("secret-link.png", second));
  EXPECT_EQ(read_bytes(dir_ / "outside" / "secret.png"), "secret");

  fs::create_directories(root() / "folder");
  auto onto_folder = repo_.upload_data("folder", second);
  ASSERT_FALSE(onto_folder);
  EXPECT_EQ(onto_folder.error(), "Is a directory (os error 21)");
}

TEST_F(StorageRepoTest, download_urls_carry_the_media_type_and_the_bytes_in_base64) {
  write_bytes(root() / "a.PNG", "abc");
  write_bytes(root() / "noext", std::string("\0\xff", 2));
  EXPECT_EQ(*repo_.get_download_url("a.PNG"), "data:image/png;base64,YWJj");
  EXPECT_EQ(*repo_.get_download_url("noext"), "data:application/octet-stream;base64,AP8=");
  auto missing = repo_.get_download_url("missing.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(repo_.get_download_url("secret-link.png"));
  const std::pair<const char*, const char*> types[] = {{"x.jpg", "image/jpeg"},
                                                       {"x.JPEG", "image/jpeg"},
                                                       {"x.gif", "image/gif"},
                                                       {"x.webp", "image/webp"},
                                                       {"x.svg", "image/svg+xml"},
                                                       {"x.png.txt", "application/octet-stream"},
                                                       {".png", "application/octet-stream"}};
  for (const auto& [name, type] : types) EXPECT_EQ(mime_type_for(name), type) << name;
}

TEST_F(StorageRepoTest, exists_is_true_only_for_regular_files_inside) {
  write_bytes(root() / "file.png", "x");
  fs::create_directories(root() / "folder");
  EXPECT_TRUE(repo_.exists("file.png"));
  EXPECT_TRUE(repo_.exists("./file.png"));
  EXPECT_FALSE(repo_.exists("folder"));
  EXPECT_FALSE(repo_.exists("missing.png"));
  EXPECT_FALSE(repo_.exists("folder/../file.png"));
  EXPECT_FALSE(repo_.exists("out/secret.png"));
  EXPECT_FALSE(repo_.exists(""));
}

}  // namespace
}  // namespace lorvo::system::storage_repo
