/*
 * Picks a flavour name and a list of directories, then turns the first flavour file that loads
 * into environment variables. Each candidate is checked with stat, read whole and handed to the
 * dotenv parser, which calls back to set variables and to look up existing ones. A failed
 * candidate counts the same as a missing one, so the search moves on to the next directory.
 */
#include "app/flavor_env.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "utils/dotenv.h"
#include "utils/encoding.h"
#include "utils/result.h"

namespace lorvo::app::flavor_env {
namespace fs = std::filesystem;
namespace {

std::string os_error_text(int err) {
  return fmt::format("{} (os error {})", std::strerror(err), err);
}

// The whole file, or the system's reason it could not be read.
Result<std::string> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  std::string content;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal can interrupt the read before any data arrives; that is retried, not reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, so the read's error is saved first.
      int err = errno;
      ::close(fd);
      return fail(os_error_text(err));
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

std::optional<std::string> env_value(std::string_view name) {
  // getenv needs a terminated string, which a string_view does not promise; hence the copy.
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

bool try_each(const std::vector<fs::path>& dirs, std::string_view flavor) {
  for (const auto& dir : dirs)
    if (load_env_for_flavor(dir, flavor)) return true;
  return false;
}

std::optional<fs::path> executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

}  // namespace

std::string current_flavor() {
  if (const char* flavor = std::getenv(kFlavorVariable);
      flavor && utils::encoding::is_valid_utf8(flavor))
    return flavor;
  if (const char* web = std::getenv(kWebFlavorVariable); web && utils::encoding::is_valid_utf8(web))
    return web;
  return std::string(kDefaultFlavor);
}

std::vector<fs::path> search_dirs() {
  std::vector<fs::path> dirs;
  if (auto exe_dir = executable_dir()) {
    // Joined without resolving "..", as an installed layout expects.
    fs::path resources = *exe_dir / ".." / "share" / "lorvo";
    std::error_code ec;
    if (fs::exists(resources, ec)) dirs.push_back(resources);
  }
  // Added without an existence check, since the loader skips a directory that has no matching
  // file.
  dirs.emplace_back(LORVO_SOURCE_PARENT_DIR);
  return dirs;
}

bool load_env_for_flavor(const fs::path& dir, std::string_view flavor) {
  // Flavour "prod" gives ".env.prod"; the empty flavour gives ".env." with nothing after the dot.
  fs::path file = dir / (".env." + std::string(flavor));
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;

  auto report = [&](const std::string& error) {
    std::fprintf(stderr, "[flavor_env] Unable to load %s: %s\n", file.c_str(), error.c_str());
    return false;
  };
  auto content = read_file(file);
  if (!content) return report(content.error());
  // The last argument of setenv, 0, keeps a variable that is already set. So the first of two
  // assignments to one key wins, and a file loaded after another failed partway only fills in what
  // is still unset.
  auto applied = utils::dotenv::parse(
      *content,
      [](const utils::dotenv::Assignment& a) { ::setenv(a.key.c_str(), a.value.c_str(), 0); },
      env_value);
  if (!applied) return report(applied.error());
  return true;
}

void load_flavor_env_from(const std::vector<fs::path>& dirs, std::string_view flavor) {
  if (try_each(dirs, flavor)) return;
  if (flavor != kDefaultFlavor) try_each(dirs, kDefaultFlavor);
}

void load_flavor_env() {
  load_flavor_env_from(search_dirs(), current_flavor());
}

}  // namespace lorvo::app::flavor_env
