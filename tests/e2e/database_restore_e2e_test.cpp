// A start on a damaged database, end to end: the guard restores the newest
// backup before anything opens the file, its decisions reach lorvo.log
// although the log file did not exist yet when it ran, the main window tells
// the user once which backup came back and where the damaged file was kept,
// and every file the start touched or made is private to the user.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "db/migrations.h"
#include "db/test_db.h"
#include "desktop_session.h"

namespace lorvo::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLoaded =
    "window.__LORVO__ && window.__lorvoStore && window.__lorvoStore.getState().initialized";
constexpr const char* kNoticeShown =
    "document.querySelector('#snackbar') !== null && "
    "document.querySelector('#snackbar').textContent.includes('lorvo.db.corrupt.')";

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void make_readable_by_all(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
  ::chmod(p.c_str(), 0644);
  ::chmod(p.parent_path().c_str(), 0755);
}

class DatabaseRestoreE2E : public AppE2ETest {};

TEST_F(DatabaseRestoreE2E,
       a_damaged_database_comes_back_from_its_backup_and_the_user_is_told_once) {
  fs::path config = home_.config() / "com.lorvo.desktop";
  fs::path backup = config / "backups" / "lorvo-20261214-093000.db";
  fs::create_directories(backup.parent_path());
  ASSERT_TRUE(db::run_migrations(backup));
  testing::exec(backup,
                "INSERT INTO transcriptions (id, transcript, timestamp) VALUES ('kept', 'from the "
                "backup', 1)");
  testing::write_bytes(config / "lorvo.db", std::string(4096, 'z'));
  // Left readable by an earlier start under a wider file-creation mask.
  fs::path state = home_.root() / "state" / "com.lorvo.desktop";
  make_readable_by_all(state / "logs" / "lorvo.log", "an earlier start\n");
  make_readable_by_all(state / "logs" / "startup_diagnostics.log", "an earlier block\n");
  make_readable_by_all(home_.root() / "cache" / "com.lorvo.desktop" / "hsts-storage.sqlite", "");
  make_readable_by_all(
      home_.root() / "data" / "com.lorvo.desktop" / "webview" / "localstorage" / "old.sqlite3", "");

  ASSERT_NO_FATAL_FAILURE(start_app(home_.environment(), kLoaded));
  ASSERT_TRUE(session_->wait_for(kNoticeShown, 20000)) << "the main window never told the user";
  auto text = session_->execute("return document.querySelector('#snackbar').textContent;");
  ASSERT_TRUE(text);
  std::string notice = text->get<std::string>();
  EXPECT_NE(notice.find("2026"), std::string::npos) << notice;
  EXPECT_NE(notice.find((config / "lorvo.db.corrupt.").string()), std::string::npos) << notice;
  EXPECT_FALSE(fs::exists(config / "db_restore_notice.json")) << "told once: the record is taken";

  auto history = run_in_page(
      *session_, "return (await window.__LORVO__.invoke('transcription_list', {})).length;");
  EXPECT_EQ(history, nlohmann::json({{"ok", 1}})) << history.dump();

  std::string log = read_text(state / "logs" / "lorvo.log");
  EXPECT_NE(log.find("[db_health] INTEGRITY CHECK FAILED"), std::string::npos) << log;
  EXPECT_NE(log.find("[db_health] auto-healed: restored from backup " + backup.string()),
            std::string::npos);

  for (const char* folder : {"config", "data", "state", "cache"}) {
    fs::path root = home_.root() / folder / "com.lorvo.desktop";
    if (!fs::exists(root)) continue;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
      EXPECT_EQ(st.st_mode & 077, 0u) << it->path() << " is readable by others";
    }
  }
}

}  // namespace
}  // namespace lorvo::e2e
