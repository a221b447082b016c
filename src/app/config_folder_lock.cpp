/*
 * Claims a folder by placing a non-blocking exclusive flock on one file, and uses the file's text
 * only to name the holder. The outcome comes from the lock alone, so a missing or garbled note
 * costs the name but never changes the decision. The winner writes its note after locking; a loser
 * reads that note through its own descriptor and parses it. Writer and parser share the key names,
 * so a key changed in one must change in the other.
 */
#include "app/config_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "utils/paths.h"
#include "utils/utc_time.h"

namespace lorvo::app::config_lock {
namespace fs = std::filesystem;
namespace {

// A note is a few short lines; anything longer is not one.
constexpr size_t kMaxNoteBytes = 4096;

std::string environment_value(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string host_name() {
  char name[256] = {};
  // One byte less than the buffer, so a name cut short still ends in a zero.
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

Holder this_process() {
  std::string display = environment_value("WAYLAND_DISPLAY");
  if (display.empty()) display = environment_value("DISPLAY");
  return Holder{::getpid(), host_name(), display, utils::rfc3339_utc_now()};
}

// A failed read gives empty text, which parse_note turns into no holder.
std::string read_note(int fd) {
  std::string text(kMaxNoteBytes, '\0');
  ssize_t n = ::pread(fd, text.data(), text.size(), 0);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

// The holder's note replaces whatever an earlier holder left.
void write_note(int fd) {
  std::string note = note_text(this_process());
  // Emptied first, so a shorter note leaves no tail of a longer one.
  if (::ftruncate(fd, 0) != 0) return;
  (void)!::pwrite(fd, note.data(), note.size(), 0);
}

Taken unavailable(const fs::path& path, int error) {
  return Taken{Outcome::kUnavailable, std::nullopt,
               fmt::format("{}: {}", path.string(), std::strerror(error))};
}

}  // namespace

std::string note_text(const Holder& holder) {
  return fmt::format("pid={}\nhost={}\ndisplay={}\nstarted={}\n", holder.pid, holder.host,
                     holder.display, holder.started);
}

std::optional<Holder> parse_note(const std::string& text) {
  Holder holder;
  bool has_pid = false;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Splits at the first '=', so a value may itself contain one.
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "pid") {
      auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), holder.pid);
      // The whole value must be a positive number: "42x" stops early and "0" parses, yet both are
      // refused.
      has_pid = error == std::errc() && end == value.data() + value.size() && holder.pid > 0;
    } else if (key == "host") {
      holder.host = value;
    } else if (key == "display") {
      holder.display = value;
    } else if (key == "started") {
      holder.started = value;
    }
  }
  if (!has_pid) return std::nullopt;
  return holder;
}

std::string describe(const Holder& holder) {
  std::string out = fmt::format("process {}", holder.pid);
  if (!holder.host.empty()) out += " on " + holder.host;
  if (!holder.display.empty()) out += fmt::format(" (display {})", holder.display);
  if (!holder.started.empty()) out += ", started " + holder.started;
  return out;
}

Taken take(const fs::path& config_folder) {
  static std::mutex mutex;
  static bool held = false;  // for the process's lifetime
  std::lock_guard guard(mutex);
  // flock belongs to the open file description, so a second open here would conflict with this
  // process's own lock and report kHeldElsewhere.
  if (held) return Taken{Outcome::kHeld, std::nullopt, {}};

  fs::path path = config_folder / kLockFileName;
  // Opened without creating first: when another instance holds it, the file
  // exists and nothing here may change the folder.
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT) {
    if (auto made = system::paths::create_private_dir(config_folder); !made)
      return Taken{Outcome::kUnavailable, std::nullopt, made.error()};
    // Without O_EXCL, two instances racing to create the file open the same one, and flock picks
    // the winner.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  }
  if (fd < 0) return unavailable(path, errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved before close, which may overwrite errno.
    int error = errno;
    if (error != EWOULDBLOCK) {
      ::close(fd);
      return unavailable(path, error);
    }
    auto holder = parse_note(read_note(fd));
    ::close(fd);
    return Taken{Outcome::kHeldElsewhere, holder, {}};
  }
  write_note(fd);
  held = true;  // the descriptor stays open: the lock lives with the process
  return Taken{Outcome::kHeld, std::nullopt, {}};
}

}  // namespace lorvo::app::config_lock
