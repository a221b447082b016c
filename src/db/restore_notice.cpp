/*
 * Keeps a small JSON record next to the database and hands it out once. Writing goes to a hidden
 * temporary file that is synced and then renamed over the final name, so a reader sees a whole
 * record or none. Taking parses the record and deletes it whether or not parsing succeeded. The
 * four JSON keys must match between the two.
 */
#include "db/restore_notice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/backup.h"

namespace lorvo::db::restore_notice {
namespace fs = std::filesystem;

fs::path notice_path_for(const fs::path& db_path) {
  return db_path.parent_path() / kNoticeFileName;
}

int64_t backup_taken_at_ms(const fs::path& backup_file) {
  std::string name = backup_file.filename().string();
  if (backup::is_backup_name(name)) {
    // Cuts out the part between prefix and suffix: "lorvo-20240102-030405.db" leaves
    // "20240102-030405", which gives 1704164645000. The name check comes first because the length
    // subtraction would wrap around for a shorter name.
    std::string stamp =
        name.substr(backup::kBackupPrefix.size(),
                    name.size() - backup::kBackupPrefix.size() - backup::kBackupSuffix.size());
    std::tm utc{};
    const char* end = ::strptime(stamp.c_str(), "%Y%m%d-%H%M%S", &utc);
    // The whole stamp must be consumed, or the modification time is used instead. timegm reads the
    // fields as UTC, where mktime would apply the local time zone.
    if (end && *end == '\0') return static_cast<int64_t>(::timegm(&utc)) * 1000;
  }
  struct stat st {};
  if (::stat(backup_file.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

Status write_notice(const fs::path& db_path, const RestoreNotice& notice) {
  nlohmann::json record = {{"backupPath", notice.backup_path},
                           {"backupTakenAt", notice.backup_taken_at_ms},
                           {"archivePath", notice.archive_path},
                           {"restoredAt", notice.restored_at_ms}};
  std::string text = record.dump() + "\n";
  fs::path target = notice_path_for(db_path);
  // Placed in the target's directory, because rename replaces a file atomically only within one
  // file system.
  fs::path temp = target.parent_path() / fmt::format(".{}.partial", kNoticeFileName);
  ::unlink(temp.c_str());
  // O_EXCL refuses an existing file, which is why a leftover from an interrupted write is unlinked
  // just before.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(fmt::format("{}: {}", temp.string(), std::strerror(errno)));
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                 ::fsync(fd) == 0;
  // Saved at once, since close and unlink may overwrite errno before the message is built.
  int err = errno;
  ::close(fd);
  if (!written || ::rename(temp.c_str(), target.c_str()) != 0) {
    if (written) err = errno;
    ::unlink(temp.c_str());
    return fail(fmt::format("{}: {}", target.string(), std::strerror(err)));
  }
  return {};
}

std::optional<RestoreNotice> take_notice(const fs::path& db_path) {
  fs::path path = notice_path_for(db_path);
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::optional<RestoreNotice> notice;
  try {
    // Malformed JSON, a missing key or a wrongly typed value throws, and the handler turns that
    // into none.
    auto record = nlohmann::json::parse(in);
    notice = RestoreNotice{
        record.at("backupPath").get<std::string>(), record.at("backupTakenAt").get<int64_t>(),
        record.at("archivePath").get<std::string>(), record.at("restoredAt").get<int64_t>()};
  } catch (const std::exception&) {
    notice.reset();
  }
  in.close();
  ::unlink(path.c_str());
  return notice;
}

}  // namespace lorvo::db::restore_notice
