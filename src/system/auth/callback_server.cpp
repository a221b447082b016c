#include "system/auth/callback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "system/accept_retry.h"
#include "utils/logging.h"

namespace lorvo::system::auth {
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kTarget = "desktop_lib::system::auth";
constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr size_t kMaxPending = 32;

std::string errno_text(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

std::string_view reason(uint16_t status) {
  switch (status) {
    case 404: return "Not Found";
    case 400: return "Bad Request";
    case 414: return "URI Too Long";
    default: return "OK";
  }
}

int remaining_ms(Clock::time_point until) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// A connection whose request line has not fully arrived yet.
struct Pending {
  int fd = -1;
  std::string data;
  Clock::time_point read_until;
};

enum class ReadOutcome { kMore, kLine, kNothing, kTooLong };

// Takes what the connection has ready; kMore while the line is incomplete.
ReadOutcome read_ready(Pending& conn, size_t capacity) {
  char buffer[4096];
  size_t room = std::min(capacity - conn.data.size(), sizeof buffer);
  ssize_t n = ::recv(conn.fd, buffer, room, MSG_DONTWAIT);
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return ReadOutcome::kMore;
  if (n <= 0) return conn.data.empty() ? ReadOutcome::kNothing : ReadOutcome::kLine;
  conn.data.append(buffer, static_cast<size_t>(n));
  if (conn.data.find("\r\n") != std::string::npos) return ReadOutcome::kLine;
  if (conn.data.size() >= capacity) return ReadOutcome::kTooLong;
  return ReadOutcome::kMore;
}

}  // namespace

LoopbackListener::~LoopbackListener() {
  if (fd_ >= 0) ::close(fd_);
}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Result<LoopbackListener> LoopbackListener::bind_any_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(errno_text(errno));
  LoopbackListener listener(fd);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail(errno_text(errno));
  if (::listen(fd, 16) != 0) return fail(errno_text(errno));
  return listener;
}

Result<uint16_t> LoopbackListener::port() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail(errno_text(errno));
  return ntohs(addr.sin_port);
}

Status respond(int connection, uint16_t status, std::string_view body) {
  std::string text = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Length: {}\r\nContent-Type: text/html; charset=utf-8\r\n\r\n{}", status,
      reason(status), body.size(), body);
  size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = ::send(connection, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_text(errno));
    sent += static_cast<size_t>(n);
  }
  return {};
}

Result<CallbackParams> serve_callback(LoopbackListener listener, const CallbackServerSpec& spec,
                                      Clock::duration deadline) {
  int flags = ::fcntl(listener.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.fd(), F_SETFL, flags | O_NONBLOCK) != 0)
    return fail(fmt::format("{} listener configuration failure: {}", spec.word, errno_text(errno)));
  const auto start = Clock::now();
  const auto until = start + deadline;
  // Connections are watched together, so one that a browser opened ahead of
  // time and leaves idle never holds up the real callback behind it.
  std::vector<Pending> pending;
  struct CloseAll {
    std::vector<Pending>& list;
    ~CloseAll() {
      for (auto& c : list) ::close(c.fd);
    }
  } close_all{pending};

  // Answers one complete request; the parameters when it is the callback.
  struct Served {
    bool done = false;  // the callback came: params, or error when the answer failed
    CallbackParams params;
    std::string error;
  };
  auto serve = [&](Pending& conn, ReadOutcome outcome) -> Served {
    if (outcome == ReadOutcome::kNothing) {
      logging::info(kTarget, "Closed a sign-in callback connection that sent no request");
      return {};
    }
    if (outcome == ReadOutcome::kTooLong) {
      (void)respond(conn.fd, 414, kTooLongBody);
      return {};
    }
    auto answer = read_callback_request(conn.data, spec.accepts);
    if (!answer.params) {
      (void)respond(conn.fd, answer.status, answer.body);
      return {};
    }
    CallbackParams params = std::move(*answer.params);
    if (auto sent = respond(conn.fd, 200, kDoneBody); !sent)
      return {true, {}, fmt::format("Failed to send {} response: {}", spec.word, sent.error())};
    return {true, std::move(params), {}};
  };

  // Accepting fails for the moment when descriptors run out; the listener
  // stays readable meanwhile, so it is left out of the poll for a pause
  // instead of failing the sign-in or spinning.
  AcceptRetry retry(kTarget, fmt::format("Sign-in callback ({})", spec.word));
  Clock::time_point accept_from = start;

  while (true) {
    auto now = Clock::now();
    if (now - start >= deadline) return fail(std::string(spec.timeout_text));
    // Connections that took too long to send their request line are dropped.
    for (size_t i = 0; i < pending.size();) {
      if (now >= pending[i].read_until) {
        ::close(pending[i].fd);
        pending.erase(pending.begin() + long(i));
      } else {
        ++i;
      }
    }
    std::vector<pollfd> fds;
    fds.push_back({listener.fd(), static_cast<short>(now >= accept_from ? POLLIN : 0), 0});
    for (const auto& c : pending) fds.push_back({c.fd, POLLIN, 0});
    int wait = std::min<int>(remaining_ms(until), static_cast<int>(kPollInterval.count()));
    int ready = ::poll(fds.data(), fds.size(), wait);
    if (ready < 0 && errno != EINTR) return fail(fmt::format("{} listener failed: {}", spec.word, errno_text(errno)));
    if (ready <= 0) continue;
    for (size_t i = pending.size(); i-- > 0;) {
      if (!(fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      auto outcome = read_ready(pending[i], spec.buffer_size);
      if (outcome == ReadOutcome::kMore) continue;
      Pending conn = std::move(pending[i]);
      pending.erase(pending.begin() + long(i));
      auto served = serve(conn, outcome);
      ::close(conn.fd);
      if (!served.done) continue;
      if (!served.error.empty()) return fail(std::move(served.error));
      return std::move(served.params);
    }
    if (fds[0].revents & POLLIN) {
      int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED)
          continue;
        if (!accept_may_recover(error))
          return fail(fmt::format("{} listener failed: {}", spec.word, errno_text(error)));
        // The oldest waiting connection gives its descriptor back.
        if (!pending.empty()) {
          ::close(pending.front().fd);
          pending.erase(pending.begin());
        }
        accept_from = Clock::now() + retry.failed(errno_text(error));
        continue;
      }
      retry.accepted();
      if (pending.size() >= kMaxPending) {
        // The oldest waiting connection makes room for the newest.
        ::close(pending.front().fd);
        pending.erase(pending.begin());
      }
      pending.push_back({fd, {}, std::min(until, Clock::now() + spec.read_timeout)});
    }
  }
}

}  // namespace lorvo::system::auth
