/*
 * Trims a log folder by modification time and appends a text block about the running program and
 * machine to a file. The two parameterless entry points look up the log folder and pass it to the
 * variants that take a path, which do the work and can run on another folder. Problems with
 * folders and files are logged and end or skip the step concerned, so callers get no error to
 * handle. The block's text is built separately from the writing, from the time and host name
 * passed in.
 */
#include "system/diagnostics.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "utils/build_info.h"
#include "utils/encoding.h"
#include "utils/logging.h"
#include "utils/paths.h"

namespace lorvo::system::diagnostics {
namespace fs = std::filesystem;
namespace {

// The modification time is read once while listing, so the sort compares fixed values even if a
// file is written to meanwhile.
struct Candidate {
  fs::path path;
  fs::file_time_type modified;
};

std::string os_error_text(int err) {
  return fmt::format("{} (os error {})", std::strerror(err), err);
}

// Regular files of the folder (a symbolic link counts by what it leads to),
// in listing order; entries that cannot be read are skipped.
std::optional<std::vector<Candidate>> list_candidates(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    logging::error(kLogTarget, "Failed to read logs dir for purge: {}", ec.message());
    return std::nullopt;
  }
  std::vector<Candidate> candidates;
  // When advancing fails the iterator becomes the end iterator, so the files gathered so far are
  // still returned.
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    // A separate error code per entry keeps one unreadable file from ending the whole listing.
    std::error_code entry_ec;
    if (!fs::is_regular_file(it->path(), entry_ec) || entry_ec) continue;
    auto modified = fs::last_write_time(it->path(), entry_ec);
    if (entry_ec) continue;
    candidates.push_back({it->path(), modified});
  }
  return candidates;
}

// write may accept only part of the text or be interrupted by a signal, so this loops until
// nothing is left. err is set only when false is returned.
bool write_all(int fd, std::string_view text, int& err) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

// With 13 candidates the 3 oldest are removed; with 10 or fewer nothing is touched.
size_t purge_log_dir(const fs::path& dir) {
  auto candidates = list_candidates(dir);
  if (!candidates || candidates->size() <= kKeptLogFiles) return 0;
  // Newest first, so the entries from index 10 on are the ones to remove. Files with equal times
  // keep their listing order.
  std::stable_sort(candidates->begin(), candidates->end(),
                   [](const Candidate& a, const Candidate& b) { return a.modified > b.modified; });
  size_t purged = candidates->size() - kKeptLogFiles;
  for (size_t i = kKeptLogFiles; i < candidates->size(); ++i) {
    const auto& path = (*candidates)[i].path;
    // For a symbolic link this removes the link and not the file it leads to. A failure is logged
    // and the loop goes on.
    if (::unlink(path.c_str()) != 0)
      logging::warn(kLogTarget, "Failed to purge old log file {}: {}", path.string(),
                    os_error_text(errno));
  }
  logging::info(kLogTarget, "Purged {} old log files", purged);
  return purged;
}

void purge_old_logs() {
  auto dir = paths::logs_dir();
  if (!dir) {
    logging::error(kLogTarget, "Failed to get logs dir for purge: {}", dir.error());
    return;
  }
  purge_log_dir(*dir);
}

std::string startup_diagnostics_block(const std::tm& local_time,
                                      const std::optional<std::string>& host_name) {
  // The formatted stamp takes 19 characters and a terminator, for example "2024-01-31 08:05:09".
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local_time);
  std::string block = fmt::format(
      "=== Lorvo Startup Diagnostics ===\n"
      "Timestamp: {}\n"
      "Version: {}\n"
      "OS: {}\n"
      "Arch: {}\n"
      "Family: {}\n"
      "\n"
      "=== GPU Detection ===\n"
      "\n"
      "=== System Information ===\n",
      stamp, utils::build_info::kVersion, utils::build_info::kOs, utils::build_info::target_arch(),
      utils::build_info::kFamily);
  if (host_name) block += fmt::format("Hostname: {}\n", *host_name);
  return block;
}

std::optional<std::string> host_name() {
  // gethostname may leave a truncated name unterminated; the zeroed buffer and the size reduced by
  // one guarantee a final zero.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
  std::string text(name);
  if (!utils::encoding::is_valid_utf8(text)) return std::nullopt;
  return text;
}

void write_startup_diagnostics_to(const fs::path& dir) {
  fs::path file = dir / kStartupDiagnosticsFile;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::string block = startup_diagnostics_block(local, host_name());

  // Append mode puts the block after those of earlier starts. The file is created if missing, with
  // the umask applied to its mode, but the folder must already exist.
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    logging::error(kLogTarget, "Failed to open diagnostics log file: {}", os_error_text(errno));
    return;
  }
  // Carries the error number out of write_all, since calls made after the failed write may change
  // errno.
  int err = 0;
  if (write_all(fd, block, err))
    logging::info(kLogTarget, "Startup diagnostics written to: {}", file.string());
  else
    logging::error(kLogTarget, "Failed to write to diagnostics log: {}", os_error_text(err));
  ::close(fd);
}

void write_startup_diagnostics() {
  auto dir = paths::logs_dir();
  if (!dir) {
    logging::error(kLogTarget, "Failed to get diagnostics log path: {}", dir.error());
    return;
  }
  write_startup_diagnostics_to(*dir);
}

}  // namespace lorvo::system::diagnostics
