// The export archive, read back with Info-ZIP's reader: entries in order,
// Deflate, the fixed 1980-01-01 time, the bytes unchanged; the audio only
// when it lies inside the audio folder; and a failed export that leaves the
// file it was to replace as it was, with no temporary file behind.
#include <gtest/gtest.h>

#include "commands/data/zip_listing.h"
#include "db/test_db.h"
#include "system/export_archive.h"

namespace lorvo::system::export_archive {
namespace {
namespace fs = std::filesystem;
using lorvo::testing::read_bytes;
using lorvo::testing::write_bytes;
using lorvo::testing::zip_entries;
using lorvo::testing::zip_entry_bytes;

// Both the destination and the audio folder live in one temporary folder, so a leftover temporary
// file beside the destination shows up in folder_files. dir_ is a member and is therefore ready
// before the constructor body creates the audio folder and its one valid recording, t.wav.
class ExportArchiveTest : public ::testing::Test {
 protected:
  ExportArchiveTest() {
    fs::create_directories(audio_dir());
    write_bytes(audio_dir() / "t.wav", wav_bytes());
  }
  fs::path audio_dir() const { return dir_ / "audio"; }
  fs::path destination() const { return dir_ / "export.zip"; }
  // Sixteen header characters are followed by 5000 bytes of i * 7, cut to eight bits. As 7 is odd,
  // the run takes all 256 byte values before it repeats, zero and line ends included, so a copy
  // that stops at a zero byte or converts line ends would not match.
  static std::string wav_bytes() {
    std::string bytes = "RIFF....WAVEfmt ";
    for (int i = 0; i < 5000; ++i) bytes += static_cast<char>(i * 7);
    return bytes;
  }
  // The text holds a check mark outside ASCII, so its UTF-8 bytes have to survive the trip. The
  // braces fill ArchiveInput by position, so a change in the order of its fields must be repeated
  // here.
  ArchiveInput input(std::optional<std::string> raw, std::optional<std::string> audio) const {
    return {destination(), "processed ✓ text", std::move(raw), std::move(audio), audio_dir()};
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : zip_entries(destination())) out.push_back(e.name);
    return out;
  }
  // Files in the destination's folder besides the audio folder.
  std::vector<std::string> folder_files() const {
    // directory_iterator gives no fixed order and does not go into subfolders. Comparing with a
    // plain vector works because the tests expect a single name.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_.path()))
      if (e.path() != audio_dir()) out.push_back(e.path().filename().string());
    return out;
  }

  testing::TempDir dir_;
};

TEST_F(ExportArchiveTest, entries_come_in_order_deflated_with_the_fixed_time_and_unchanged_bytes) {
  auto written = write_transcription_archive(input("raw text", (audio_dir() / "t.wav").string()));
  ASSERT_TRUE(written) << written.error();
  auto entries = zip_entries(destination());
  // This has to be an ASSERT, since the loop below indexes entries 0 to 2 and would read past the
  // end of a shorter list.
  ASSERT_EQ(entries.size(), 3u);
  const char* expected[] = {"processed.txt", "raw.txt", "audio.wav"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(entries[i].name, expected[i]);
    EXPECT_EQ(entries[i].method.substr(0, 3), "def");  // Deflate, at the library's level
    EXPECT_EQ(entries[i].time, "19800101.000000");
  }
  EXPECT_EQ(zip_entry_bytes(destination(), "processed.txt"), "processed ✓ text");
  EXPECT_EQ(zip_entry_bytes(destination(), "raw.txt"), "raw text");
  EXPECT_EQ(zip_entry_bytes(destination(), "audio.wav"), wav_bytes());
  EXPECT_TRUE(testing::zip_is_sound(destination()));
  // A single name left in the folder means that the temporary file is gone after a success as
  // well.
  EXPECT_EQ(folder_files(), std::vector<std::string>{"export.zip"});
}

struct EntryCase {
  std::string name;
  std::optional<std::string> raw;
  // A function rather than a path, because the temporary folder is known only while the test runs.
  // Its arguments are the audio folder and the folder above it.
  std::function<std::optional<std::string>(const fs::path& audio, const fs::path& root)> audio;
  std::vector<std::string> entries;
};

TEST_F(ExportArchiveTest, raw_text_and_audio_are_included_only_when_present_and_inside) {
  fs::create_directories(dir_ / "elsewhere");
  // The target exists and can be read, so when it is left out the reason is its place and not a
  // missing file.
  write_bytes(dir_ / "elsewhere" / "t.wav", "secret");
  // By name the link lies inside the audio folder; only resolving it shows that the file is
  // outside.
  fs::create_symlink(dir_ / "elsewhere" / "t.wav", audio_dir() / "link.wav");
  using Names = std::vector<std::string>;
  // Audio that is refused or gone is left out and the export still succeeds. The climbing path
  // begins with the audio folder's own path, so comparing the beginnings of the two texts would
  // wrongly accept it.
  const EntryCase cases[] = {
      {"nothing but the text", std::nullopt, [](auto&, auto&) { return std::nullopt; },
       Names{"processed.txt"}},
      {"empty raw text", "", [](auto&, auto&) { return std::nullopt; }, Names{"processed.txt"}},
      {"empty audio path", "r", [](auto&, auto&) { return std::string(); },
       Names{"processed.txt", "raw.txt"}},
      {"audio file removed", std::nullopt, [](auto& a, auto&) { return (a / "gone.wav").string(); },
       Names{"processed.txt"}},
      {"same name elsewhere", std::nullopt,
       [](auto&, auto& r) { return (r / "elsewhere" / "t.wav").string(); }, Names{"processed.txt"}},
      {"climbing out", std::nullopt,
       [](auto& a, auto&) { return (a / ".." / "elsewhere" / "t.wav").string(); },
       Names{"processed.txt"}},
      {"symlink out", std::nullopt, [](auto& a, auto&) { return (a / "link.wav").string(); },
       Names{"processed.txt"}},
      {"inside", std::nullopt, [](auto& a, auto&) { return (a / "t.wav").string(); },
       Names{"processed.txt", "audio.wav"}},
  };
  // The cases share one destination, so each pass after the first also replaces the archive of the
  // pass before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto written = write_transcription_archive(input(c.raw, c.audio(audio_dir(), dir_.path())));
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(names(), c.entries);
  }
}

TEST_F(ExportArchiveTest, an_existing_destination_is_replaced_whole) {
  // The old file is made far longer than the new archive. Writing over it without shortening it
  // would leave a tail of x bytes behind the archive.
  write_bytes(destination(), std::string(100000, 'x'));
  ASSERT_TRUE(write_transcription_archive(input(std::nullopt, std::nullopt)));
  EXPECT_EQ(names(), std::vector<std::string>{"processed.txt"});
  EXPECT_TRUE(testing::zip_is_sound(destination()));
}

TEST_F(ExportArchiveTest,
       an_audio_file_that_cannot_be_read_fails_and_leaves_the_old_destination_intact) {
  write_bytes(destination(), "the user's old file");
  // A folder with an audio name passes the check on its place and exists, so the export gets as
  // far as reading it. That makes it a failure, while a missing recording is merely left out.
  fs::create_directories(audio_dir() / "folder.wav");
  auto written = write_transcription_archive(input("raw", (audio_dir() / "folder.wav").string()));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Failed to read audio: Is a directory (os error 21)");
  EXPECT_EQ(read_bytes(destination()), "the user's old file");
  EXPECT_EQ(folder_files(), std::vector<std::string>{"export.zip"});
}

TEST_F(ExportArchiveTest, a_destination_that_cannot_be_created_fails_with_the_create_text) {
  ArchiveInput bad = input(std::nullopt, std::nullopt);
  // The parent folder is not created on demand; the export reports the system's error 2 instead.
  bad.destination = dir_ / "missing-folder" / "export.zip";
  auto written = write_transcription_archive(bad);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Failed to create file: No such file or directory (os error 2)");
}

TEST_F(ExportArchiveTest, a_destination_that_is_a_folder_fails_and_stays_a_folder) {
  fs::create_directories(destination());
  // The file inside shows that the folder was neither removed nor emptied to make room for the
  // archive.
  write_bytes(destination() / "inside.txt", "kept");
  auto written = write_transcription_archive(input(std::nullopt, std::nullopt));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_bytes(destination() / "inside.txt"), "kept");
  // Only the top level is listed, so the folder itself is the one name expected and a leftover
  // temporary file would be a second.
  EXPECT_EQ(folder_files(), std::vector<std::string>{"export.zip"});
}

}  // namespace
}  // namespace lorvo::system::export_archive
