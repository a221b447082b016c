#include "framework/event_feed.h"

#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "utils/logging.h"
#include "utils/panic.h"

namespace lorvo::framework {
namespace {

// Room for a burst (a recording's audio chunks) while the page is busy.
constexpr int kSendBuffer = 4 << 20;
constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kMaxUnsentBytes = 32u << 20;
constexpr const char* kTarget = "desktop_lib::framework::events";
// A call longer than this without its end is no call of the runtime's.
constexpr size_t kMaxCallBytes = 64u << 20;

}  // namespace

Result<EventFeed::Opened> EventFeed::open(MainThread, std::function<void(std::string_view)> call,
                                          std::function<void()> lost) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0)
    return fail(std::string("cannot make the event feed's sockets: ") + std::strerror(errno));
  int size = kSendBuffer;
  ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  std::unique_ptr<EventFeed> feed(new EventFeed(pair[0], std::move(call), std::move(lost)));
  return Opened{std::move(feed), pair[1]};
}

EventFeed::EventFeed(int fd, std::function<void(std::string_view)> call,
                     std::function<void()> lost)
    : fd_(fd), call_(std::move(call)), lost_(std::move(lost)) {
  read_watch_ = g_unix_fd_add_full(G_PRIORITY_HIGH, fd_,
                                   static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                   reinterpret_cast<GUnixFDSourceFunc>(&EventFeed::on_readable),
                                   this, nullptr);
}

EventFeed::~EventFeed() {
  if (read_watch_) g_source_remove(read_watch_);
  if (writable_watch_) g_source_remove(writable_watch_);
  ::close(fd_);
}

bool EventFeed::send(MainThread, std::string_view batch) {
  if (is_lost_) return false;
  if (unsent_.size() + batch.size() > kMaxUnsentBytes) {
    // A page that stopped reading (hung, or stuck in a long script) does
    // not make the application hold its events without end. The frame on
    // its way keeps its end, so the page reads whole frames after it.
    auto end = unsent_.find('\n');
    logging::warn(kTarget, "a page stopped taking its events; dropping {} unsent bytes",
                  end == std::string::npos ? 0 : unsent_.size() - end - 1);
    if (end != std::string::npos) unsent_.resize(end + 1);
  }
  unsent_.append(batch);
  unsent_ += '\n';
  if (writable_watch_) return true;
  return write_unsent();
}

// True while the feed holds; a socket that takes no more for now leaves the
// rest to the writable watch.
bool EventFeed::write_unsent() {
  while (!unsent_.empty()) {
    ssize_t n = ::send(fd_, unsent_.data(), unsent_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      unsent_.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!writable_watch_)
        writable_watch_ = g_unix_fd_add_full(
            G_PRIORITY_HIGH, fd_, G_IO_OUT,
            reinterpret_cast<GUnixFDSourceFunc>(&EventFeed::on_writable), this, nullptr);
      return true;
    }
    lose();
    return false;
  }
  return true;
}

int EventFeed::on_writable(int, unsigned, void* self) {
  auto* feed = static_cast<EventFeed*>(self);
  try {
    if (feed->write_unsent() && !feed->unsent_.empty()) return G_SOURCE_CONTINUE;
  } catch (...) {
    app::panic::handle_current_exception();
  }
  feed->writable_watch_ = 0;
  return G_SOURCE_REMOVE;
}

int EventFeed::on_readable(int, unsigned, void* self) {
  auto* feed = static_cast<EventFeed*>(self);
  try {
    if (feed->read_calls()) return G_SOURCE_CONTINUE;
  } catch (...) {
    app::panic::handle_current_exception();
  }
  feed->read_watch_ = 0;
  return G_SOURCE_REMOVE;
}

bool EventFeed::read_calls() {
  char chunk[kReadChunk];
  ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  if (n <= 0 || incoming_.size() + static_cast<size_t>(n) > kMaxCallBytes) {
    // The web process's end closed (or sent what no runtime sends).
    read_watch_ = 0;
    lose();
    return false;
  }
  incoming_.append(chunk, static_cast<size_t>(n));
  size_t start = 0;
  size_t end;
  while (!is_lost_ && (end = incoming_.find('\n', start)) != std::string::npos) {
    std::string line = incoming_.substr(start, end - start);
    start = end + 1;
    if (call_) call_(line);
  }
  if (is_lost_) return false;
  incoming_.erase(0, start);
  return true;
}

void EventFeed::lose() {
  if (is_lost_) return;
  is_lost_ = true;
  unsent_.clear();
  if (read_watch_) g_source_remove(read_watch_);
  if (writable_watch_) g_source_remove(writable_watch_);
  read_watch_ = 0;
  writable_watch_ = 0;
  if (lost_) lost_();
}

}  // namespace lorvo::framework
