/*
 * Runs the log purge and the startup report on real temporary folders and compares both the files
 * left behind and the messages logged. A test prepares its folder, starts capturing log records
 * where it checks them, calls the function and then reads the results. The capture hooks into the
 * logger shared by the process, and some tests change HOME and XDG_STATE_HOME, which are also
 * shared. Tests that depend on those variables therefore set or clear them first.
 */
#include "system/diagnostics.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "utils/logging.h"

namespace fs = std::filesystem;
namespace diagnostics = lorvo::system::diagnostics;
using lorvo::logging::Level;

namespace {

// Holds its own copies of the text, so an entry stays valid after the sink call that delivered it
// has returned.
struct Logged {
  Level level;
  std::string target;
  std::string message;
};

// Collects log records from construction to destruction, so it must be created before the call
// under test. The sink keeps a pointer to this object, which is why the destructor has to remove
// it before the list goes away.
class CapturedRecords {
 public:
  CapturedRecords() {
    id_ = lorvo::logging::add_sink([this](const std::string&, const lorvo::logging::Record& r) {
      std::lock_guard lock(mutex_);
      records_.push_back({r.level, std::string(r.target), std::string(r.message)});
    });
  }
  ~CapturedRecords() { lorvo::logging::remove_sink(id_); }
  std::vector<Logged> records() const {
    // Returns a copy made under the lock, so a test can look through it while logging continues.
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  int id_;
  mutable std::mutex mutex_;
  std::vector<Logged> records_;
};

// Files named f00, f01, ... whose modification times grow with the number.
void make_files(const fs::path& dir, int count) {
  // Starting a day back keeps the times in the past, with f00 the oldest. Steps of a minute leave
  // no doubt about the order.
  auto base = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (int i = 0; i < count; ++i) {
    fs::path p = dir / ("f" + std::string(i < 10 ? "0" : "") + std::to_string(i));
    std::ofstream(p) << i;
    // Has to follow the write, which would otherwise set the time to now.
    fs::last_write_time(p, base + std::chrono::minutes(i));
  }
}

// Directory order is unspecified; a set makes two listings comparable.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// std::tm counts years from 1900 and months from 0, so March 2026 is stored as 126 and 2.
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

std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets or clears the immutable attribute, which even root cannot delete
// through; false when the file system does not support it.
bool set_immutable(const fs::path& path, bool on) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  int flags = 0;
  // Reads the current flags first so that only the immutable bit changes. Setting it needs a
  // privilege on Linux, so an ordinary user gets false as well.
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

}  // namespace

// Fourteen files are four over the limit, so f00 to f03 go. Ten files and a folder make eleven
// entries, but the folder does not count and nothing is deleted. When nothing is deleted, nothing
// is logged.
TEST(PurgeOldLogs, keeps_the_ten_newest_regular_files) {
  struct Case {
    const char* name;
    int files;
    bool with_subfolder;
    std::set<std::string> deleted;
    std::optional<std::string> message;
  } cases[] = {
      {"eleven files", 11, false, {"f00"}, "Purged 1 old log files"},
      {"exactly ten", 10, false, {}, std::nullopt},
      {"ten and a folder", 10, true, {}, std::nullopt},
      {"fourteen files", 14, false, {"f00", "f01", "f02", "f03"}, "Purged 4 old log files"},
  };
  for (const auto& c : cases) {
    lorvo::testing::TempDir dir;
    make_files(dir.path(), c.files);
    if (c.with_subfolder) fs::create_directory(dir.path() / "old-folder");
    auto before = names_in(dir.path());
    CapturedRecords log;
    diagnostics::purge_log_dir(dir.path());
    std::set<std::string> deleted;
    auto after = names_in(dir.path());
    for (const auto& n : before)
      if (!after.count(n)) deleted.insert(n);
    EXPECT_EQ(deleted, c.deleted) << c.name;
    auto records = log.records();
    if (!c.message) {
      EXPECT_TRUE(records.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(records.size(), 1u) << c.name;
    EXPECT_EQ(records[0].level, Level::kInfo);
    EXPECT_EQ(records[0].target, "desktop_lib::system::diagnostics");
    EXPECT_EQ(records[0].message, *c.message);
  }
}

TEST(PurgeOldLogs, symbolic_links_count_by_what_they_lead_to) {
  lorvo::testing::TempDir dir;
  lorvo::testing::TempDir elsewhere;
  make_files(dir.path(), 10);
  std::ofstream(elsewhere.path() / "target") << "x";
  // At 48 hours the target is older than f00 at 24. The link makes eleven candidates for ten
  // places, so it is the one to go.
  fs::last_write_time(elsewhere.path() / "target",
                      fs::file_time_type::clock::now() - std::chrono::hours(48));
  fs::create_symlink(elsewhere.path() / "target", dir.path() / "link-to-file");
  fs::create_symlink(dir.path() / "missing", dir.path() / "dangling");
  diagnostics::purge_log_dir(dir.path());
  auto names = names_in(dir.path());
  EXPECT_FALSE(names.count("link-to-file"));  // the oldest candidate, through its target's time
  EXPECT_TRUE(names.count("dangling"));       // not a regular file: neither counted nor deleted
  EXPECT_TRUE(fs::exists(elsewhere.path() / "target"));
  // Twelve entries less the link: ten files and the dangling link. Only the link was removed, not
  // the file it leads to.
  EXPECT_EQ(names.size(), 11u);
}

TEST(PurgeOldLogs, a_file_that_cannot_be_deleted_is_reported_and_the_rest_go) {
  lorvo::testing::TempDir dir;
  make_files(dir.path(), 12);
  if (!set_immutable(dir.path() / "f00", true))
    GTEST_SKIP() << "the file system cannot make a file undeletable";
  CapturedRecords log;
  diagnostics::purge_log_dir(dir.path());
  // Cleared before the checks, since a failed ASSERT leaves the test at once and the folder could
  // not be removed with an immutable file in it.
  set_immutable(dir.path() / "f00", false);
  auto names = names_in(dir.path());
  EXPECT_TRUE(names.count("f00"));
  EXPECT_FALSE(names.count("f01"));
  auto records = log.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, Level::kWarn);
  EXPECT_EQ(records[0].message, "Failed to purge old log file " + (dir.path() / "f00").string() +
                                    ": Operation not permitted (os error 1)");
  // The number is that of the files over the limit, 12 - 10 = 2, with f00 included.
  EXPECT_EQ(records[1].message, "Purged 2 old log files");
}

TEST(PurgeOldLogs, logs_an_error_when_the_log_folder_is_unknown_or_unreadable) {
  CapturedRecords log;
  lorvo::testing::TempDir dir;
  // Two different failures: here the folder is known but cannot be read, while below, with both
  // variables gone, no log folder can be worked out.
  diagnostics::purge_log_dir(dir.path() / "missing");
  ::unsetenv("XDG_STATE_HOME");
  ::unsetenv("HOME");
  diagnostics::purge_old_logs();
  auto records = log.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, Level::kError);
  EXPECT_EQ(records[0].message.rfind("Failed to read logs dir for purge: ", 0), 0u)
      << records[0].message;
  EXPECT_EQ(records[1].message.rfind("Failed to get logs dir for purge: ", 0), 0u)
      << records[1].message;
}

TEST(StartupDiagnostics, block_describes_the_start_line_by_line) {
  std::string expected =
      "=== Lorvo Startup Diagnostics ===\n"
      "Timestamp: 2026-03-01 09:05:03\n"
      "Version: " LORVO_VERSION
      "\n"
      "OS: linux\n"
      "Arch: x86_64\n"
      "Family: unix\n"
      "\n"
      "=== GPU Detection ===\n"
      "\n"
      "=== System Information ===\n";
  // Time and host name are passed in, which makes the text exact. Without a host the Hostname line
  // is left out entirely; with one it is simply added at the end.
  EXPECT_EQ(diagnostics::startup_diagnostics_block(at(2026, 3, 1, 9, 5, 3), std::nullopt),
            expected);
  EXPECT_EQ(diagnostics::startup_diagnostics_block(at(2026, 3, 1, 9, 5, 3), "build-host"),
            expected + "Hostname: build-host\n");
}

TEST(StartupDiagnostics, appends_one_block_per_start_and_logs_where) {
  lorvo::testing::TempDir dir;
  CapturedRecords log;
  diagnostics::write_startup_diagnostics_to(dir.path());
  diagnostics::write_startup_diagnostics_to(dir.path());
  std::string text = read_all(dir.path() / "startup_diagnostics.log");
  // Searching from position 1 skips the heading at 0 and finds the second block, which proves that
  // the second call appended instead of overwriting.
  size_t second = text.find("=== Lorvo Startup Diagnostics ===", 1);
  ASSERT_NE(second, std::string::npos) << text;
  EXPECT_EQ(text.substr(0, second), text.substr(second));
  std::string host = diagnostics::host_name().value_or("");
  // A host name that is unknown or empty produces no line, so the block then ends with the section
  // heading.
  std::string last_line =
      host.empty() ? "=== System Information ===\n" : "Hostname: " + host + "\n";
  EXPECT_TRUE(text.substr(0, second).ends_with(last_line)) << text;
  auto records = log.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message,
            "Startup diagnostics written to: " + (dir.path() / "startup_diagnostics.log").string());
}

TEST(StartupDiagnostics, logs_an_error_when_the_file_cannot_be_opened) {
  lorvo::testing::TempDir dir;
  // A folder with the file's name makes opening for writing fail, even for root.
  fs::create_directory(dir.path() / "startup_diagnostics.log");
  CapturedRecords log;
  diagnostics::write_startup_diagnostics_to(dir.path());
  auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, Level::kError);
  EXPECT_EQ(records[0].message,
            "Failed to open diagnostics log file: Is a directory (os error 21)");
}

TEST(StartupDiagnostics, goes_to_the_log_folder_of_the_account) {
  lorvo::testing::TempDir home;
  ::unsetenv("XDG_STATE_HOME");
  ::setenv("HOME", home.path().c_str(), 1);
  // The home folder starts out empty, so the call has to create the whole path below it. With
  // XDG_STATE_HOME unset, that path begins at .local/state.
  diagnostics::write_startup_diagnostics();
  EXPECT_TRUE(fs::is_regular_file(home.path() /
                                  ".local/state/com.lorvo.desktop/logs/startup_diagnostics.log"));
}
