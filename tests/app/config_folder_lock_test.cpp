// The configuration folder's lock: held by one process at a time, its note
// naming the holder, and nothing written by a process that finds it held.
#include "app/config_folder_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace lorvo::app::config_lock {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ConfigFolderLock, the_note_reads_back_and_anything_else_is_no_note) {
  Holder holder{4242, "host-a", ":1", "2026-12-17T09:00:00Z"};
  auto read = parse_note(note_text(holder));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->pid, 4242);
  EXPECT_EQ(read->host, "host-a");
  EXPECT_EQ(read->display, ":1");
  EXPECT_EQ(read->started, "2026-12-17T09:00:00Z");
  EXPECT_EQ(describe(*read), "process 4242 on host-a (display :1), started 2026-12-17T09:00:00Z");
  EXPECT_EQ(describe(Holder{7, "", "", ""}), "process 7");
  for (const char* text : {"", "garbage", "pid=\n", "pid=12x\n", "pid=-3\n", "host=a\n"})
    EXPECT_FALSE(parse_note(text)) << text;
}

TEST(ConfigFolderLock, a_file_where_the_folder_belongs_is_unavailable_not_held) {
  testing::TempDir root;
  fs::path folder = root.path() / "com.lorvo.desktop";
  std::ofstream(folder) << "not a folder";
  auto taken = take(folder);
  EXPECT_EQ(taken.outcome, Outcome::kUnavailable);
  EXPECT_NE(taken.detail.find("Not a directory"), std::string::npos) << taken.detail;
  EXPECT_EQ(read_file(folder), "not a folder");
}

// Last: once this process holds the lock it keeps it. A child process takes the lock first and
// holds it until told to go; the test process then finds it held, named, and the file unchanged.
TEST(ConfigFolderLock, a_second_process_finds_it_held_and_changes_nothing_until_it_is_free) {
  testing::TempDir root;
  fs::path folder = root.path() / "config" / "com.lorvo.desktop";
  int taken[2], go[2];
  ASSERT_EQ(::pipe(taken), 0);
  ASSERT_EQ(::pipe(go), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char outcome = take(folder).outcome == Outcome::kHeld ? 'y' : 'n';
    (void)!::write(taken[1], &outcome, 1);
    char wait_for = 0;
    (void)!::read(go[0], &wait_for, 1);
    ::_exit(0);
  }
  char outcome = 0;
  ASSERT_EQ(::read(taken[0], &outcome, 1), 1);
  ASSERT_EQ(outcome, 'y');
  fs::path lock = folder / kLockFileName;
  std::string note = read_file(lock);
  auto stamp = fs::last_write_time(lock);

  auto refused = take(folder);
  EXPECT_EQ(refused.outcome, Outcome::kHeldElsewhere);
  ASSERT_TRUE(refused.holder);
  EXPECT_EQ(refused.holder->pid, child);
  EXPECT_EQ(read_file(lock), note);
  EXPECT_EQ(fs::last_write_time(lock), stamp);

  char done = 'x';
  ASSERT_EQ(::write(go[1], &done, 1), 1);
  ::waitpid(child, nullptr, 0);
  // Free again once its holder is gone; the note then names this process.
  EXPECT_EQ(take(folder).outcome, Outcome::kHeld);
  auto mine = parse_note(read_file(lock));
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->pid, ::getpid());
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  for (int fd : {taken[0], taken[1], go[0], go[1]}) ::close(fd);
}

}  // namespace
}  // namespace lorvo::app::config_lock
