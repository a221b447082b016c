#include "utils/log_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "utils/logging.h"

namespace lorvo::system::log_outputs {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kLogExtension = ".log";
std::atomic<int> g_crash_fd{-1};

// While it lives, a write to a pipe whose reader went away (standard output
// of a closed terminal or pipeline) fails with EPIPE instead of ending the
// process with SIGPIPE. Only this thread's mask changes, for the length of
// one write, so child processes never inherit an ignored SIGPIPE.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    already_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~SigpipeBlocked() {
    if (!already_pending_) {
      timespec no_wait{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &no_wait) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

 private:
  sigset_t pipe_;
  sigset_t previous_;
  bool already_pending_ = false;
};

// One write per line, so lines from several threads never interleave and a
// process that ends abruptly loses nothing already logged.
void write_line(int fd, const std::string& line) {
  SigpipeBlocked no_sigpipe;
  std::string text = line + "\n";
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a failed write is dropped; logging never stops the caller
    p += n;
    left -= static_cast<size_t>(n);
  }
}

std::string fs_error(const std::string& what, const fs::path& path, const std::error_code& ec) {
  return fmt::format("{} {}: {}", what, path.string(), ec.message());
}

// Names "lorvo_<stamp>.log" in the folder, oldest stamp first.
Result<std::vector<std::string>> rotated_names(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  std::string prefix = std::string(kLogFileStem) + "_";
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() >= prefix.size() + kLogExtension.size() && name.starts_with(prefix) &&
        name.ends_with(kLogExtension))
      names.push_back(std::move(name));
  }
  if (ec) return fail(fs_error("cannot list log folder", dir, ec));
  // The stamp sorts by time as text; the common prefix and suffix do not change the order.
  std::sort(names.begin(), names.end());
  return names;
}

// What happens when a rotated file of the same second exists: at start it is
// moved aside; while running (several rotations a second under a flood) the
// new one gets a number, so every rotated file stays within the kept count.
enum class SameStamp { kMoveAside, kNumber };

Status rotate(const fs::path& logs_dir, const std::tm& local_time, uint64_t max_bytes,
              SameStamp same_stamp) {
  fs::path current = log_file_path(logs_dir);
  std::error_code ec;
  if (!fs::exists(current, ec)) return {};
  uint64_t size = fs::file_size(current, ec);
  if (ec) return fail(fs_error("cannot read the size of", current, ec));
  if (size <= max_bytes) return {};

  auto names = rotated_names(logs_dir);
  if (!names) return fail(names.error());
  // Room for the file about to be rotated: kKeptFiles minus the current one
  // and the one being added.
  constexpr size_t kKeepBeforeRotation = kKeptFiles - 2;
  for (size_t i = 0; i + kKeepBeforeRotation < names->size(); ++i) {
    fs::path old = logs_dir / (*names)[i];
    if (!fs::remove(old, ec) && ec) return fail(fs_error("cannot delete old log file", old, ec));
  }

  fs::path target = logs_dir / rotated_file_name(local_time);
  for (int n = 1; same_stamp == SameStamp::kNumber && fs::exists(target, ec); ++n) {
    std::string name = rotated_file_name(local_time);
    name.insert(name.size() - kLogExtension.size(), fmt::format("_{:03}", n));
    target = logs_dir / name;
  }
  if (fs::exists(target, ec)) {
    fs::path aside = target;
    aside += ".bak";
    fs::rename(target, aside, ec);
    if (ec) return fail(fs_error("cannot move aside", target, ec));
  }
  fs::rename(current, target, ec);
  if (ec) return fail(fs_error("cannot rotate log file", current, ec));
  return {};
}

// The open log file. Its size is counted as lines go out; a line that takes
// it past the cap rotates it as at start and reopens a new one, so a flood of
// lines cannot fill the disk while the application runs.
class LogFile {
 public:
  LogFile(fs::path dir, uint64_t max_bytes) : dir_(std::move(dir)), max_bytes_(max_bytes) {}
  ~LogFile() { close_locked(); }

  Status open() {
    std::lock_guard lock(mutex_);
    return open_locked();
  }

  void write(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return;
    write_line(fd_, line);
    size_ += line.size() + 1;
    if (size_ > max_bytes_) rotate_locked();
  }

 private:
  Status open_locked() {
    fs::path path = log_file_path(dir_);
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
      return fail(fmt::format("cannot open log file {}: {}", path.string(), std::strerror(errno)));
    struct stat st {};
    size_ = ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    fd_ = fd;
    g_crash_fd.store(fd);
    return {};
  }

  void close_locked() {
    if (fd_ < 0) return;
    int expected = fd_;
    g_crash_fd.compare_exchange_strong(expected, -1);
    ::close(fd_);
    fd_ = -1;
  }

  // A failed rotation keeps writing to the old file rather than losing lines.
  void rotate_locked() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    if (!rotate(dir_, local, max_bytes_, SameStamp::kNumber)) return;
    int old = fd_;
    if (!open_locked()) return;
    ::close(old);
  }

  std::mutex mutex_;
  fs::path dir_;
  uint64_t max_bytes_;
  int fd_ = -1;
  uint64_t size_ = 0;
};

struct Installed {
  std::mutex mutex;
  std::vector<int> sink_ids;
  std::shared_ptr<LogFile> file;
};

Installed& installed() {
  static Installed state;
  return state;
}

void remove_installed_sinks_locked(Installed& state) {
  for (int id : state.sink_ids) logging::remove_sink(id);
  state.sink_ids.clear();
  state.file.reset();
}

}  // namespace

fs::path log_file_path(const fs::path& logs_dir) {
  return logs_dir / (std::string(kLogFileStem) + std::string(kLogExtension));
}

std::string rotated_file_name(const std::tm& t) {
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &t);
  return fmt::format("{}_{}{}", kLogFileStem, stamp, kLogExtension);
}

Status rotate_at_start(const fs::path& logs_dir, const std::tm& local_time, uint64_t max_bytes) {
  return rotate(logs_dir, local_time, max_bytes, SameStamp::kMoveAside);
}

Status install(const fs::path& logs_dir, uint64_t max_file_bytes) {
  auto& state = installed();
  std::lock_guard lock(state.mutex);
  remove_installed_sinks_locked(state);

  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  if (auto rotated = rotate_at_start(logs_dir, local, max_file_bytes); !rotated) return rotated;

  auto file = std::make_shared<LogFile>(logs_dir, max_file_bytes);
  if (auto opened = file->open(); !opened) return opened;
  state.file = file;
  state.sink_ids.push_back(logging::add_sink(
      [file](const std::string& line, const logging::Record&) { file->write(line); }));
  state.sink_ids.push_back(logging::add_sink(
      [](const std::string& line, const logging::Record&) { write_line(STDOUT_FILENO, line); }));
  return {};
}

int crash_fd() { return g_crash_fd.load(); }

void uninstall() {
  auto& state = installed();
  std::lock_guard lock(state.mutex);
  remove_installed_sinks_locked(state);
}

}  // namespace lorvo::system::log_outputs
