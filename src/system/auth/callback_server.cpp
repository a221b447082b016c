#include "system/auth/callback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "system/auth/url_form.h"
#include "system/logging.h"
#include "utils/encoding.h"

namespace lorvo::system::auth {
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kTarget = "desktop_lib::system::auth";
constexpr auto kPollInterval = std::chrono::milliseconds(50);

std::string errno_text(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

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

enum class ReadOutcome { kLine, kNothing, kTooLong };

// Reads until the request line is complete, the buffer is full, the peer
// stops sending or `until` passes. `data` gets what arrived.
ReadOutcome read_request_line(int fd, size_t capacity, Clock::time_point until, std::string& data) {
  std::vector<char> buffer(capacity, 0);
  size_t used = 0;
  while (used < capacity) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, remaining_ms(until));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t n = ::recv(fd, buffer.data() + used, capacity - used, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    used += static_cast<size_t>(n);
    if (std::string_view(buffer.data(), used).find("\r\n") != std::string_view::npos) {
      data.assign(buffer.data(), used);
      return ReadOutcome::kLine;
    }
  }
  data.assign(buffer.data(), used);
  if (used == capacity) return ReadOutcome::kTooLong;
  // A line without CR LF from a peer that stopped sending still counts.
  return used == 0 ? ReadOutcome::kNothing : ReadOutcome::kLine;
}

std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (i < line.size()) {
    while (i < line.size() && blank(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !blank(line[i])) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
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
  while (true) {
    if (Clock::now() - start >= deadline) return fail(std::string(spec.timeout_text));
    pollfd p{listener.fd(), POLLIN, 0};
    int wait = std::min<int>(remaining_ms(until), static_cast<int>(kPollInterval.count()));
    if (::poll(&p, 1, wait) <= 0) continue;
    Fd conn{::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC)};
    if (conn.fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
      return fail(fmt::format("{} listener failed: {}", spec.word, errno_text(errno)));
    }
    auto read_until = std::min(until, Clock::now() + spec.read_timeout);
    std::string data;
    auto outcome = read_request_line(conn.fd, spec.buffer_size, read_until, data);
    if (outcome == ReadOutcome::kNothing) {
      // A speculative connection or one that gave up: nothing to answer.
      logging::info(kTarget, "Closed a sign-in callback connection that sent no request");
      continue;
    }
    if (outcome == ReadOutcome::kTooLong) {
      (void)respond(conn.fd, 414, kTooLongBody);
      continue;
    }
    std::string_view line(data);
    line = line.substr(0, line.find("\r\n"));
    auto words = split_words(line);
    std::optional<CallbackTarget> target;
    if (utils::encoding::is_valid_utf8(line) && words.size() >= 2) {
      if (auto parsed = parse_callback_target(words[1])) target = std::move(*parsed);
    }
    if (!target) {
      (void)respond(conn.fd, 400, kInvalidBody);
      continue;
    }
    if (target->path != "/callback") {
      (void)respond(conn.fd, 404, kNotFoundBody);
      continue;
    }
    CallbackParams params;
    for (auto& [name, value] : form_decode(target->query)) params[name] = std::move(value);
    if (!spec.accepts(params)) {
      (void)respond(conn.fd, 400, kInvalidBody);
      continue;
    }
    if (auto sent = respond(conn.fd, 200, kDoneBody); !sent)
      return fail(fmt::format("Failed to send {} response: {}", spec.word, sent.error()));
    return params;
  }
}

}  // namespace lorvo::system::auth
