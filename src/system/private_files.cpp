/*
 * Limits the application's files to their owner in two ways: a process-wide creation mask for new
 * ones, and a walk over the existing folders that strips group and other bits. The walk collects
 * failures as text and carries on past an entry it cannot change, so one bad entry does not leave
 * the rest open. Only the outermost function logs.
 */
#include "system/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <cstring>

#include <fmt/format.h>

#include "utils/logging.h"
#include "utils/paths.h"

namespace lorvo::system::private_files {
namespace fs = std::filesystem;
namespace {

constexpr const char* kLogTarget = "desktop_lib::system::private_files";

// One entry, never through a symbolic link.
void tighten_entry(const fs::path& path, std::vector<std::string>& failures) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // An entry that vanished between being listed and being examined is no failure.
    if (errno != ENOENT)
      failures.push_back(fmt::format("{}: {}", path.string(), std::strerror(errno)));
    return;
  }
  if (S_ISLNK(st.st_mode)) return;
  mode_t mode = st.st_mode & 07777;
  // Already private entries skip the chmod. For others the set-id bits go too: 0644 becomes 0600
  // and 04755 becomes 0700.
  if ((mode & kPrivateMask) == 0) return;
  if (::fchmodat(AT_FDCWD, path.c_str(), mode & ~kPrivateMask & ~(S_ISUID | S_ISGID), 0) != 0)
    failures.push_back(fmt::format("{}: {}", path.string(), std::strerror(errno)));
}

// The web view's cache: $XDG_CACHE_HOME (else ~/.cache) and the bundle
// identifier, as the framework names it.
std::optional<fs::path> web_view_cache_dir() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  // A relative value is ignored and HOME is tried instead.
  if (cache && cache[0] == '/') return fs::path(cache) / paths::kBundleIdentifier;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return fs::path(home) / ".cache" / paths::kBundleIdentifier;
  return std::nullopt;
}

}  // namespace

mode_t make_new_files_private() {
  // The mask clears bits from the mode a creator asks for, so 0666 gives 0600. Files that already
  // exist keep their modes.
  return ::umask(kPrivateMask);
}

std::vector<std::string> tighten_tree(const fs::path& root) {
  std::vector<std::string> failures;
  std::error_code ec;
  auto status = fs::symlink_status(root, ec);
  if (ec || !fs::exists(status)) return failures;
  tighten_entry(root, failures);
  // The status is that of the entry itself, so a root that is a symbolic link ends here and its
  // target is not walked.
  if (!fs::is_directory(status)) return failures;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  if (ec) {
    failures.push_back(fmt::format("{}: {}", root.string(), ec.message()));
    return failures;
  }
  for (fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) {
      failures.push_back(fmt::format("{}: {}", root.string(), ec.message()));
      break;
    }
    tighten_entry(it->path(), failures);
  }
  return failures;
}

std::vector<fs::path> application_folders() {
  std::vector<fs::path> folders;
  for (auto base : {paths::config_base_dir(), paths::data_base_dir(), paths::log_base_dir()}) {
    if (base) folders.push_back(*base);
  }
  if (auto cache = web_view_cache_dir()) folders.push_back(*cache);
  // The state folder that holds "logs".
  if (auto logs = paths::log_base_dir(); logs && logs->has_parent_path())
    folders.push_back(logs->parent_path());
  return folders;
}

void tighten_application_folders() {
  for (const auto& folder : application_folders()) {
    for (const auto& failure : tighten_tree(folder))
      logging::warn(kLogTarget, "could not make {} private", failure);
  }
}

}  // namespace lorvo::system::private_files
