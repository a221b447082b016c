/*
 * Checks log file rotation and the delivery of log lines to the file and to standard output. The
 * rotation tests call rotate_at_start with a fixed time, so the rotated file's name is known
 * beforehand. The output tests go through install, write with the logging facade, and call
 * uninstall before they look at the folder. Installed outputs are shared by the whole process, so
 * a successful install left in place would carry over into the next test.
 */
#include "utils/log_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "support/temp_dir.h"
#include "utils/logging.h"

namespace fs = std::filesystem;
namespace outputs = lorvo::system::log_outputs;

namespace {

// std::tm counts years from 1900 and months from 0, so at(2025, 6, 1, ...) stores tm_year 125 and
// tm_mon 5. Weekday and day of year stay zero, so the result only suits code that reads the six
// fields set here.
std::tm at(int year, int mon, int day, int h, int m, int s) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = mon - 1;
  t.tm_mday = day;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  return t;
}

// size is a minimum: the content is written first, and the file is then extended with zero bytes
// if size is larger. With size 0 the file is exactly its content. The temporary stream closes at
// the end of its statement, so the content is written out before resize_file runs.
void make_file(const fs::path& path, uintmax_t size, const std::string& content = "") {
  std::ofstream(path) << content;
  if (size > content.size()) fs::resize_file(path, size);  // sparse: cheap even at 10 MB
}

// directory_iterator gives no fixed order; a set makes the result comparable, and comparing whole
// sets catches extra files as well as missing ones.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// content check in the caller.
std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::tm kNow = at(2025, 6, 1, 14, 3, 7);

}  // namespace

TEST(LogFileRotation, names_rotated_files_after_the_local_time) {
  EXPECT_EQ(outputs::rotated_file_name(kNow), "lorvo_2025-06-01_14-03-07.log");
  // One-digit hours, minutes and seconds must be padded to two digits, and December is the month
  // offset's upper end: tm_mon 11 is printed as 12.
  EXPECT_EQ(outputs::rotated_file_name(at(2026, 12, 31, 9, 5, 3)), "lorvo_2026-12-31_09-05-03.log");
}

TEST(LogFileRotation, rotates_only_a_file_larger_than_the_cap) {
  struct Case {
    const char* name;
    // nullopt means that no lorvo.log is made at all, which differs from 0, an existing empty
    // file.
    std::optional<uintmax_t> current_size;
    bool rotated;
  } cases[] = {
      {"no current file", std::nullopt, false},
      {"empty file", 0, false},
      {"exactly the cap", outputs::kMaxFileBytes, false},
      {"one byte over the cap", outputs::kMaxFileBytes + 1, true},
  };
  for (const auto& c : cases) {
    lorvo::testing::TempDir dir;
    if (c.current_size) make_file(dir.path() / "lorvo.log", *c.current_size);
    // Having nothing to rotate is also a success, so the return value does not tell the cases
    // apart; the folder's content does.
    ASSERT_TRUE(outputs::rotate_at_start(dir.path(), kNow)) << c.name;
    bool rotated = fs::exists(dir.path() / "lorvo_2025-06-01_14-03-07.log");
    EXPECT_EQ(rotated, c.rotated) << c.name;
    if (rotated) {
      EXPECT_FALSE(fs::exists(dir.path() / "lorvo.log")) << c.name;
      // The rotated file must hold all cap + 1 bytes: the whole file moves, and no part of it is
      // cut off.
      EXPECT_EQ(fs::file_size(dir.path() / "lorvo_2025-06-01_14-03-07.log"), *c.current_size)
          << c.name;
    }
  }
}

TEST(LogFileRotation, keeps_the_four_newest_rotated_files_and_leaves_other_files_alone) {
  lorvo::testing::TempDir dir;
  const char* rotated[] = {"lorvo_2025-01-01_00-00-00.log", "lorvo_2025-02-01_00-00-00.log",
                           "lorvo_2025-03-01_00-00-00.log", "lorvo_2025-04-01_00-00-00.log",
                           "lorvo_2025-05-01_00-00-00.log", "lorvo_2025-05-02_00-00-00.log"};
  for (const char* name : rotated) make_file(dir.path() / name, 1);
  // Near misses of the rotated name: a different stem, a hyphen without a stamp, and a full stamp
  // followed by a further suffix. None may count towards the four or be deleted.
  for (const char* other :
       {"startup_diagnostics.log", "lorvo-old.log", "lorvo_2024-01-01_00-00-00.log.bak", "x.log"})
    make_file(dir.path() / other, 1);
  make_file(dir.path() / "lorvo.log", outputs::kMaxFileBytes + 1);

  // Six old files and the one rotated now make seven. The three oldest, January to March, go;
  // April, both May files and the new June file stay.
  ASSERT_TRUE(outputs::rotate_at_start(dir.path(), kNow));
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"lorvo_2025-04-01_00-00-00.log", "lorvo_2025-05-01_00-00-00.log",
                                   "lorvo_2025-05-02_00-00-00.log", "lorvo_2025-06-01_14-03-07.log",
                                   "startup_diagnostics.log", "lorvo-old.log",
                                   "lorvo_2024-01-01_00-00-00.log.bak", "x.log"}));
}

TEST(LogFileRotation, moves_an_older_file_of_the_same_stamp_aside) {
  lorvo::testing::TempDir dir;
  make_file(dir.path() / "lorvo_2025-06-01_14-03-07.log", 0, "earlier run\n");
  make_file(dir.path() / "lorvo.log", outputs::kMaxFileBytes + 1, "current\n");
  // The stamp is only as fine as a second, so two rotations can want the same name. The file
  // already there gets the .bak suffix and the new one takes the plain name, so neither is lost.
  ASSERT_TRUE(outputs::rotate_at_start(dir.path(), kNow));
  EXPECT_EQ(read_all(dir.path() / "lorvo_2025-06-01_14-03-07.log.bak"), "earlier run\n");
  // Only the first 8 characters are compared, because make_file padded the rest with zero bytes to
  // pass the cap.
  EXPECT_EQ(read_all(dir.path() / "lorvo_2025-06-01_14-03-07.log").substr(0, 8), "current\n");
}

TEST(LogOutputs, write_each_kept_line_to_the_file_and_to_standard_output) {
  lorvo::testing::TempDir dir;
  // This file is far below the cap, so install must append to it, neither rotating nor truncating
  // it.
  make_file(dir.path() / "lorvo.log", 0, "kept from before\n");
  ASSERT_TRUE(outputs::install(dir.path()));
  ::testing::internal::CaptureStdout();
  lorvo::logging::info("desktop_lib::app", "Starting application setup...");
  // Debug records of this target are dropped before the outputs, which is why a single newline is
  // expected below.
  lorvo::logging::debug("curl", "dropped by the levels");
  std::string out = ::testing::internal::GetCapturedStdout();
  outputs::uninstall();
  lorvo::logging::info("desktop_lib::app", "after uninstall");

  std::string file = read_all(dir.path() / "lorvo.log");
  ASSERT_EQ(file.rfind("kept from before\n", 0), 0u) << file;
  // 17 is the length of "kept from before\n", so logged starts at the first byte written after
  // install.
  std::string logged = file.substr(17);
  EXPECT_NE(logged.find("[INFO][desktop_lib::app] Starting application setup...\n"),
            std::string::npos)
      << file;
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << file;
  EXPECT_EQ(out, logged);
}

TEST(LogOutputs, a_standard_output_nobody_reads_does_not_end_the_process) {
  lorvo::testing::TempDir dir;
  // Writing to a pipe without a reader raises SIGPIPE, whose default action ends the process; that
  // would take the whole test program down.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);  // the reader went away
  // Keeps the real standard output so that it can be put back before any check prints its result.
  int saved = ::dup(STDOUT_FILENO);
  ::dup2(fds[1], STDOUT_FILENO);
  ::close(fds[1]);
  ASSERT_TRUE(outputs::install(dir.path()));
  lorvo::logging::info("desktop_lib::app", "first");
  // The second line shows that a failed write to standard output does not stop later lines from
  // reaching the file.
  lorvo::logging::info("desktop_lib::app", "second");
  outputs::uninstall();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  std::string file = read_all(dir.path() / "lorvo.log");
  EXPECT_NE(file.find("] first\n"), std::string::npos) << file;
  EXPECT_NE(file.find("] second\n"), std::string::npos) << file;
  // With a null new action, sigaction only reads the current one. SIG_DFL here rules out that the
  // signal was ignored for the whole process and left so.
  struct sigaction current {};
  ::sigaction(SIGPIPE, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_DFL) << "the process-wide disposition stays as it was";
}

TEST(LogOutputs, rotate_a_large_file_when_installed) {
  lorvo::testing::TempDir dir;
  make_file(dir.path() / "lorvo.log", outputs::kMaxFileBytes + 1);
  ASSERT_TRUE(outputs::install(dir.path()));
  ::testing::internal::CaptureStdout();
  lorvo::logging::info("desktop_lib::app", "fresh");
  ::testing::internal::GetCapturedStdout();
  outputs::uninstall();
  auto names = names_in(dir.path());
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(std::count_if(names.begin(), names.end(),
                          [](const std::string& n) { return n.rfind("lorvo_", 0) == 0; }),
            1);
  // The new file holds just the one short line; a size near the cap would mean that the old file
  // was still being appended to.
  EXPECT_LT(fs::file_size(dir.path() / "lorvo.log"), 200u);
}

TEST(LogOutputs, fail_when_the_file_cannot_be_opened_and_install_nothing) {
  lorvo::testing::TempDir dir;
  // A folder in the log file's place makes opening it for writing fail whatever rights the user
  // has, root included.
  fs::create_directory(dir.path() / "lorvo.log");
  auto status = outputs::install(dir.path());
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().find("lorvo.log"), std::string::npos) << status.error();
  ::testing::internal::CaptureStdout();
  lorvo::logging::info("desktop_lib::app", "nowhere to go");
  // The failure must leave no half-installed state: standard output gets nothing either.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(LogOutputs, rotate_while_running_so_a_flood_of_lines_stays_within_the_kept_files) {
  lorvo::testing::TempDir dir;
  // A small cap forces many rotations: 2000 lines of over 100 bytes are more than 200,000 bytes,
  // dozens of times 4096.
  constexpr uint64_t kCap = 4096;
  ASSERT_TRUE(outputs::install(dir.path(), kCap));
  ::testing::internal::CaptureStdout();
  const std::string filler(100, 'x');
  for (int i = 0; i < 2000; ++i) lorvo::logging::error("desktop_lib::app", "line {} {}", i, filler);
  ::testing::internal::GetCapturedStdout();
  outputs::uninstall();

  auto names = names_in(dir.path());
  EXPECT_EQ(names.size(), outputs::kKeptFiles) << "the current file and four rotated ones";
  uintmax_t total = 0;
  for (const auto& name : names) {
    auto size = fs::file_size(dir.path() / name);
    // The slack covers one line that crosses the cap. The longest line here is 163 bytes: 52 up to
    // the message, 110 of message and a newline.
    EXPECT_LE(size, kCap + 200) << name;
    total += size;
  }
  EXPECT_LE(total, outputs::kKeptFiles * (kCap + 200));
  EXPECT_NE(read_all(dir.path() / "lorvo.log").find("line 1999 "), std::string::npos)
      << "the newest line is in the current file";
}
