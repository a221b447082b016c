// The storage commands through the dispatcher, on the data folder's real
// "storage" folder.
#include <gtest/gtest.h>

#include "commands/data/data_fixture.h"

namespace lorvo::testing {
namespace {

using StorageCommandsTest = DataCommandTest;

TEST_F(StorageCommandsTest, an_uploaded_file_exists_and_downloads_as_a_data_url) {
  // The test makes no "icons" folder, so the upload has to. The bytes include a zero and values
  // above 127, which text handling would damage.
  EXPECT_EQ(
      ok("storage_upload_data", {{"args", {{"path", "icons/app.png"}, {"data", {0, 137, 255}}}}}),
      json(nullptr));
  // The length is given because the leading zero byte would otherwise end the string at once.
  EXPECT_EQ(read_bytes(storage_dir() / "icons" / "app.png"), std::string("\0\x89\xff", 3));
  // These bytes are no PNG, so the type comes from the file name.
  EXPECT_EQ(ok("storage_get_download_url", {{"path", "icons/app.png"}}),
            json("data:image/png;base64,AIn/"));
  std::filesystem::create_directories(storage_dir() / "folder");
  // A folder counts as absent, and so does a path with "..", even though it leads back to the
  // file. Answers keep the order of the questions.
  EXPECT_EQ(ok("storage_exists_many",
               {{"paths", {"icons/app.png", "icons/../icons/app.png", "folder", "nope"}}}),
            json::array({true, false, false, false}));
  EXPECT_EQ(ok("storage_exists_many", {{"paths", json::array()}}), json::array());
}

TEST_F(StorageCommandsTest, refused_paths_reply_their_texts_and_write_nothing) {
  EXPECT_EQ(error("storage_upload_data", {{"args", {{"path", "../escape.png"}, {"data", {1}}}}}),
            "Storage paths must not traverse outside the storage root");
  EXPECT_EQ(error("storage_upload_data", {{"args", {{"path", "/tmp/escape.png"}, {"data", {1}}}}}),
            "Absolute paths are not allowed in storage");
  EXPECT_EQ(error("storage_get_download_url", {{"path", ""}}), "Storage path cannot be empty");
  // This is where the first path would have landed had ".." been followed.
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "com.lorvo.desktop" / "escape.png"));
  // Uploads take bytes as an array of numbers; base64 is used only for the download.
  EXPECT_EQ(error("storage_upload_data", {{"args", {{"path", "a.png"}, {"data", "AAE="}}}}),
            "invalid args `args` for command `storage_upload_data`: invalid type: string \"AAE=\", "
            "expected a sequence");
}

}  // namespace
}  // namespace lorvo::testing
