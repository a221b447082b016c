// The file watch on Linux: inotify on the file's folder (a file that is
// replaced by a rename, as editors and configuration tools do, or that does
// not exist yet, has no inode of its own to watch), filtered by the file's
// name. One thread sleeps in poll() on the inotify descriptor and an eventfd
// that stop() signals.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/file_watch.h"

namespace lorvo::platform {
namespace {

constexpr uint32_t kChangeMask =
    IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB;
// The folder itself going away ends the watch.
constexpr uint32_t kEndMask = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

class InotifyFileWatch final : public FileWatch {
 public:
  InotifyFileWatch(int inotify, int wake, std::string name, std::function<void()> changed)
      : inotify_(inotify), wake_(wake), name_(std::move(name)), changed_(std::move(changed)) {
    thread_ = std::thread([this] { run(); });
  }
  ~InotifyFileWatch() override {
    stop();
    ::close(inotify_);
    ::close(wake_);
  }

  void stop() override {
    std::lock_guard lock(stop_mutex_);
    if (!thread_.joinable()) return;
    uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    thread_.join();
  }

 private:
  void run() {
    std::array<pollfd, 2> fds{pollfd{inotify_, POLLIN, 0}, pollfd{wake_, POLLIN, 0}};
    for (;;) {
      int ready = ::poll(fds.data(), fds.size(), -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || fds[1].revents != 0) return;
      auto seen = read_events();
      if (seen.touched) changed_();
      if (seen.ended) return;
    }
  }

  struct Seen {
    bool touched = false;
    bool ended = false;
  };

  // Everything queued now; the changes that name the file count once.
  Seen read_events() {
    Seen seen;
    alignas(inotify_event) std::array<char, 16 * 1024> buffer;
    for (;;) {
      ssize_t n = ::read(inotify_, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return seen;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
        if (event->mask & kEndMask) seen.ended = true;
        if ((event->mask & kChangeMask) && event->len > 0 && name_ == event->name) seen.touched = true;
        if (event->mask & IN_Q_OVERFLOW) seen.touched = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  int inotify_;
  int wake_;
  std::string name_;
  std::function<void()> changed_;
  std::mutex stop_mutex_;
  std::thread thread_;
};

std::string os_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

}  // namespace

Result<std::unique_ptr<FileWatch>> watch_file(const std::filesystem::path& file,
                                              std::function<void()> changed) {
  std::string name = file.filename().string();
  if (name.empty()) return fail(fmt::format("cannot watch {}: it names no file", file.string()));
  std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
  int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify < 0) return fail(fmt::format("cannot watch {}: {}", file.string(), os_error(errno)));
  if (::inotify_add_watch(inotify, folder.c_str(), kChangeMask | IN_ONLYDIR | IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
    int code = errno;
    ::close(inotify);
    return fail(fmt::format("cannot watch {}: {}", folder.string(), os_error(code)));
  }
  int wake = ::eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    int code = errno;
    ::close(inotify);
    return fail(fmt::format("cannot watch {}: {}", file.string(), os_error(code)));
  }
  return std::unique_ptr<FileWatch>(
      std::make_unique<InotifyFileWatch>(inotify, wake, std::move(name), std::move(changed)));
}

}  // namespace lorvo::platform
