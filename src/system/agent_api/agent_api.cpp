// The agent API server on Asio: one accept loop for the application's
// lifetime and one coroutine per connection, each on its own strand. Shared
// state: the table of requests waiting for the page's answer, whose lock is
// held for single inserts and removals, never while waiting; and the
// server's open connections, which keep the count within its cap.
#include <utility>  // before Asio: its awaitable header uses std::exchange

#include "system/agent_api/agent_api.h"
#include "system/agent_api/request_head.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "system/accept_retry.h"
#include "system/open_connections.h"
#include "utils/json_write.h"
#include "utils/logging.h"
#include "utils/paths.h"

namespace lorvo::system::agent_api {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr size_t kTokenBytes = 32;
constexpr size_t kRequestIdBytes = 8;
constexpr size_t kReadChunk = 8192;

// Two digits come out per byte, high half first: the byte 0xa7 becomes "a7", so a token of 32
// bytes is 64 characters and a request id of 8 bytes is 16. The process aborts when the random
// source fails, since a token built from unfilled bytes could be guessed.
std::string random_hex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) std::abort();
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char b : raw) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xf]);
  }
  return out;
}

// The answer of one waiting request. `respond` fills it and wakes the
// connection by cancelling its timer on the connection's strand.
struct Pending {
  // The timer runs on the executor passed in, which is the connection's strand, so the waiting
  // coroutine and the cancel posted by `respond` never touch it at the same moment.
  explicit Pending(asio::any_io_executor executor) : timer(executor) {}
  asio::steady_timer timer;
  // Guards `answer` alone, because `respond` fills it on its caller's thread while the connection
  // may be reading it on the strand.
  std::mutex mutex;
  std::optional<std::pair<uint16_t, std::string>> answer;
};

// Guards the map returned by `table()`. No path takes a Pending's own mutex while holding this
// one, so the two locks have no order to keep.
std::mutex& table_mutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, std::shared_ptr<Pending>>& table() {
  static std::map<std::string, std::shared_ptr<Pending>> t;
  return t;
}

// Erasing an id that is already gone does nothing, so the paths that give up a request may call
// this after `respond` has taken the entry, and more than once.
void remove_pending(const std::string& id) {
  std::lock_guard lock(table_mutex());
  table().erase(id);
}

// The error number is kept beside the text: 13 on Linux gives "Permission denied (os error 13)".
std::string os_error_text(int err) {
  return fmt::format("{} (os error {})", std::strerror(err), err);
}

// Why reading the head stopped early.
enum class HeadFault { kNone, kTooLarge, kTimedOut, kEvicted };

// One connection: its socket, the bytes read but not yet used, and the limit
// timer of the head.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, framework::AppHandle& app, std::string token, Options options,
             std::shared_ptr<OpenConnections> open)
      : socket_(std::move(socket)),
        head_timer_(socket_.get_executor()),
        app_(app),
        token_(std::move(token)),
        options_(options),
        open_(std::move(open)) {}

  asio::awaitable<Status> serve();
  // The strand the socket was accepted on. The serving coroutine, the head timer's handler and
  // evictions all run there, which is why the fields below need no lock.
  asio::any_io_executor executor() { return socket_.get_executor(); }
  void set_id(uint64_t id) { id_ = id; }
  // Closes the connection from any thread to make room for a newer one; it
  // ends without an answer or a log line.
  void evict();

 private:
  // The text keeps its line feed, so its size is the number of bytes taken from the stream. At the
  // end of the stream it holds whatever was left, possibly nothing.
  struct Line {
    std::string text;
    bool eof = false;  // the stream ended before a line feed
  };

  asio::awaitable<Result<Line>> read_line();
  asio::awaitable<Status> read_exact(std::string& out, uint64_t count);
  asio::awaitable<Status> answer(uint16_t status, std::string_view body);
  asio::awaitable<Status> answer_error(uint16_t status, std::string_view message) {
    co_return co_await answer(status, error_body(message));
  }
  asio::awaitable<Status> wait_for_page(const std::string& id, std::string method, std::string path,
                                        std::optional<std::string> body);
  void arm_head_timer();
  void discard_unread_input();

  // Must stay declared before `head_timer_`: members are initialised in declaration order, and the
  // timer takes its executor from this socket.
  tcp::socket socket_;
  asio::steady_timer head_timer_;
  framework::AppHandle& app_;
  std::string token_;
  Options options_;
  std::shared_ptr<OpenConnections> open_;
  uint64_t id_ = 0;
  // Bytes received past the last line handed out. A read can bring in several header lines and the
  // start of the body together, so `read_line` and `read_exact` both look here before they go to
  // the socket.
  std::string buffer_;
  // Bytes of the lines already handed out. Together with the size of `buffer_` it gives everything
  // received so far, which is what the head's size limit is measured against.
  size_t head_bytes_ = 0;
  // Set before the socket is cancelled or closed, so that the read which then fails can tell a
  // timeout or an eviction from an ordinary socket error.
  HeadFault head_fault_ = HeadFault::kNone;
};

// Closing a socket with unread input makes the kernel reset the connection,
// which can destroy the answer before the client reads it (a refused request
// often leaves its rest unread). What has already arrived is read and dropped.
void Connection::discard_unread_input() {
  // Non-blocking mode makes the loop end at the first moment nothing more has arrived, as the
  // "would block" error lands in `ec`; the end of the stream stops it the same way. The total
  // bounds the work for a client that keeps sending: with the default options no further read
  // starts after 1048576 + 65536 = 1114112 bytes.
  boost::system::error_code ec;
  socket_.non_blocking(true, ec);
  char chunk[kReadChunk];
  for (size_t total = 0; !ec && total < kMaxBodyBytes + options_.max_head_bytes;)
    total += socket_.read_some(asio::buffer(chunk), ec);
}

void Connection::evict() {
  // Posted to the strand because the caller runs elsewhere and neither the socket nor the timer
  // may be used from two threads at once. The captured pointer keeps the connection alive until
  // the handler has run.
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    self->head_fault_ = HeadFault::kEvicted;
    boost::system::error_code ignored;
    self->head_timer_.cancel();
    self->socket_.close(ignored);
  });
}

// On expiry the socket is cancelled, not closed: the read in progress fails, `read_line` reports
// the timeout, and the socket is still open for the 408 answer. The handler holds a reference to
// the connection until the timer fires or is cancelled.
void Connection::arm_head_timer() {
  head_timer_.expires_after(options_.head_timeout);
  head_timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    // A cancelled wait arrives here with an error, which means the head was finished or serving
    // ended; nothing has timed out then.
    if (ec) return;
    self->head_fault_ = HeadFault::kTimedOut;
    boost::system::error_code ignored;
    self->socket_.cancel(ignored);
  });
}

// Hands out one line at a time, reading from the socket only when the buffer holds no line feed. A
// read that brings "GET / HTTP/1.1\r\nHost: a\r\n" serves two calls: the first takes 16 bytes and
// leaves "Host: a\r\n" for the second.
asio::awaitable<Result<Connection::Line>> Connection::read_line() {
  for (;;) {
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      Line line{buffer_.substr(0, nl + 1), false};
      buffer_.erase(0, nl + 1);
      head_bytes_ += line.text.size();
      if (head_bytes_ > options_.max_head_bytes) break;
      co_return line;
    }
    // Checked before more is read, so a line without a line feed cannot grow the buffer without
    // end. At most one chunk of 8192 bytes can arrive beyond the limit.
    if (head_bytes_ + buffer_.size() >= options_.max_head_bytes) break;
    char chunk[kReadChunk];
    boost::system::error_code ec;
    size_t n = co_await socket_.async_read_some(asio::buffer(chunk),
                                                asio::redirect_error(asio::use_awaitable, ec));
    // The end of the stream is no failure here. The rest is returned as a last line, and the
    // caller stops asking for more because `eof` is set.
    if (ec == asio::error::eof) {
      Line line{std::move(buffer_), true};
      buffer_.clear();
      head_bytes_ += line.text.size();
      co_return line;
    }
    if (ec) {
      if (head_fault_ == HeadFault::kTimedOut) co_return fail("request head timed out");
      if (head_fault_ == HeadFault::kEvicted) co_return fail("closed for a newer connection");
      co_return fail(ec.message());
    }
    buffer_.append(chunk, n);
  }
  head_fault_ = HeadFault::kTooLarge;
  co_return fail("request head too large");
}

// Takes the body's first bytes from the buffer and the rest from the socket. With a count of 100
// and 30 bytes buffered, the loop fetches 70 and never asks for more than is still owed. Buffered
// bytes past the count are dropped, as a connection carries a single request.
asio::awaitable<Status> Connection::read_exact(std::string& out, uint64_t count) {
  size_t from_buffer = std::min<uint64_t>(count, buffer_.size());
  out.assign(buffer_, 0, from_buffer);
  buffer_.clear();
  while (out.size() < count) {
    char chunk[kReadChunk];
    size_t want = std::min<uint64_t>(sizeof chunk, count - out.size());
    boost::system::error_code ec;
    size_t n = co_await socket_.async_read_some(asio::buffer(chunk, want),
                                                asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof) co_return fail("failed to fill whole buffer");
    if (ec) co_return fail(ec.message());
    out.append(chunk, n);
  }
  co_return Status{};
}

// Ends the connection in a fixed order: write, shut down the sending side, drop the input that has
// arrived, close. The closing steps run even when the write failed, and only then is the error
// reported. `text` is a local because the buffer must stay valid until the write completes.
asio::awaitable<Status> Connection::answer(uint16_t status, std::string_view body) {
  std::string text = response_text(status, body);
  boost::system::error_code ec;
  co_await asio::async_write(socket_, asio::buffer(text),
                             asio::redirect_error(asio::use_awaitable, ec));
  boost::system::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  discard_unread_input();
  socket_.close(ignored);
  if (ec) co_return fail(fmt::format("Failed to write response: {}", ec.message()));
  co_return Status{};
}

asio::awaitable<Status> Connection::serve() {
  arm_head_timer();
  // Turns a failed read into the right ending. An eviction counts as success, so nothing is
  // logged; a head that is too large or too late gets its answer; any other error is returned for
  // the log, with no answer. It relies on `head_fault_` being set before it is called.
  auto head_failed = [this](const std::string& what,
                            const std::string& error) -> asio::awaitable<Status> {
    if (head_fault_ == HeadFault::kEvicted) co_return Status{};
    if (head_fault_ == HeadFault::kTooLarge)
      co_return co_await answer_error(431, "request head too large");
    if (head_fault_ == HeadFault::kTimedOut)
      co_return co_await answer_error(408, "request head timed out");
    co_return fail(fmt::format("{}: {}", what, error));
  };

  // However serving ends, the head's timer no longer holds the connection.
  struct StopTimer {
    asio::steady_timer& timer;
    ~StopTimer() { timer.cancel(); }
  } stop_timer{head_timer_};

  auto request_line = co_await read_line();
  if (!request_line)
    co_return co_await head_failed("Failed to read request line", request_line.error());
  if (check_request_line(request_line->text) == RequestLineCheck::kBad)
    co_return co_await answer_error(400, "bad request");

  HeadFields fields;
  bool eof = request_line->eof;
  // The blank line that closes the head counts as well: with a limit of 100, the request line may
  // be followed by 99 headers and the blank line. The loop is skipped when the stream ended within
  // the request line.
  for (size_t count = 0; !eof; ++count) {
    if (count >= options_.max_header_lines) {
      head_fault_ = HeadFault::kTooLarge;
      co_return co_await head_failed("", "");
    }
    auto line = co_await read_line();
    if (!line) co_return co_await head_failed("Failed to read header", line.error());
    eof = line->eof;
    auto kind = read_header_line(line->text, token_, fields);
    if (kind == HeaderLineCheck::kBad) co_return co_await answer_error(400, "bad request");
    if (kind == HeaderLineCheck::kEnd) break;
  }
  // Stopped before the body is read and the page is awaited, since an expiry during those steps
  // would cancel the socket under them.
  head_timer_.cancel();

  // The views point into `request_line`, which stays in this coroutine's frame; method and path
  // are copied when they are passed on. An empty request line passed the earlier check and is
  // refused here for having no words.
  auto parts = words(request_line->text);
  if (parts.size() < 2) co_return co_await answer_error(400, "bad request");
  // The token is settled before the body's framing is looked at, so the answers about length and
  // encoding, and the reading of a body, are reached only by requests that carry it.
  if (auto fault = authorization_fault(fields)) co_return co_await answer_error(400, *fault);
  if (!fields.authorised) co_return co_await answer_error(401, "missing or wrong token");
  // From here the connection belongs to the token's holder and keeps its place.
  open_->vet(id_);
  if (auto fault = framing_fault(fields))
    co_return co_await answer_error(fault->status, fault->message);
  const uint64_t length = fields.content_length;
  // Refused from the declared length alone, before a byte of the body is collected.
  if (length > kMaxBodyBytes) co_return co_await answer_error(413, "body too large");

  // Stays empty for a length of zero or no Content-Length, and the page then receives null, not an
  // empty string.
  std::optional<std::string> body;
  if (length > 0) {
    std::string bytes;
    if (auto read = co_await read_exact(bytes, length); !read)
      co_return fail(fmt::format("Failed to read body: {}", read.error()));
    if (auto fault = body_fault(bytes, kMaxBodyBytes)) co_return co_await answer_error(400, *fault);
    body = std::move(bytes);
  }
  co_return co_await wait_for_page(random_hex(kRequestIdBytes), std::string(parts[0]),
                                   std::string(parts[1]), std::move(body));
}

// `id` is a reference to a temporary of the caller. It stays valid because `serve` awaits this
// coroutine within the same expression, and `unregister` depends on that up to the end.
asio::awaitable<Status> Connection::wait_for_page(const std::string& id, std::string method,
                                                  std::string path,
                                                  std::optional<std::string> body) {
  auto pending = std::make_shared<Pending>(socket_.get_executor());
  {
    // Registered before the event is emitted, because the page may call `respond` before `emit_to`
    // has even returned.
    std::lock_guard lock(table_mutex());
    table()[id] = pending;
  }
  // Also when the runtime drops this coroutine at exit.
  struct Unregister {
    const std::string& id;
    ~Unregister() { remove_pending(id); }
  } unregister{id};

  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["id"] = id;
  payload["method"] = std::move(method);
  payload["path"] = std::move(path);
  payload["body"] =
      body ? nlohmann::ordered_json(std::move(*body)) : nlohmann::ordered_json(nullptr);
  // A coroutine cannot await inside a catch handler, so the message is carried out of it and
  // answered below.
  std::optional<std::string> emit_error;
  try {
    app_.emit_to(kMainWindow, kRequestEvent, payload);
  } catch (const std::exception& e) {
    emit_error = e.what();
  }
  if (emit_error) {
    // Removed before the 500 is written, so a late `respond` fails instead of reporting success
    // for a request that is already being answered.
    remove_pending(id);
    co_return co_await answer_error(500, *emit_error);
  }

  // Set after the emit, so the time the emit takes is not charged to the page.
  pending->timer.expires_after(options_.answer_timeout);
  bool answered = false;
  {
    std::lock_guard lock(pending->mutex);
    answered = pending->answer.has_value();
  }
  // `respond` cancels the timer on this strand after it filled the answer, so
  // a wake-up between the check above and the wait cannot be lost.
  boost::system::error_code woken;
  if (!answered)
    co_await pending->timer.async_wait(asio::redirect_error(asio::use_awaitable, woken));
  // From here a late `respond` no longer finds the id. One that took the entry just before may
  // still have filled the answer, so what counts is the answer itself, not whether the timer
  // expired or was cancelled.
  remove_pending(id);
  std::optional<std::pair<uint16_t, std::string>> given;
  {
    std::lock_guard lock(pending->mutex);
    given = std::move(pending->answer);
  }
  if (!given) co_return co_await answer_error(504, "app did not answer");
  co_return co_await answer(given->first, given->second);
}

// Refuses a connection when every place is taken by a checked request: a
// short answer if the socket takes it at once, then the close.
void refuse(tcp::socket& socket) {
  // Runs inside the accept loop, so nothing here may wait: the socket is non-blocking, the answer
  // gets a single write, and reading stops when no input is ready.
  boost::system::error_code ec;
  std::string text = response_text(503, error_body("too many open connections; try again"));
  socket.non_blocking(true, ec);
  if (!ec) socket.write_some(asio::buffer(text), ec);
  socket.shutdown(tcp::socket::shutdown_send, ec);
  // Input left unread would make the close a reset, which can destroy the
  // answer before the client reads it.
  char chunk[kReadChunk];
  for (size_t total = 0; !ec && total < kMaxBodyBytes;)
    total += socket.read_some(asio::buffer(chunk), ec);
  socket.close(ec);
}

asio::awaitable<void> accept_loop(std::shared_ptr<tcp::acceptor> acceptor,
                                  framework::AppHandle& app, std::string token, Options options) {
  asio::io_context& io = app.runtime().io();
  auto open = std::make_shared<OpenConnections>();
  AcceptRetry retry(kTarget, "Agent API", options.accept_retry_first, options.accept_retry_longest);
  for (;;) {
    boost::system::error_code ec;
    // Each accepted socket gets a strand of its own, which keeps one connection's handlers in
    // sequence while different connections may run in parallel.
    tcp::socket socket = co_await acceptor->async_accept(
        asio::make_strand(io), asio::redirect_error(asio::use_awaitable, ec));
    if (ec && accept_may_recover(ec.value())) {
      // A connection still sending its head gives its descriptor back.
      open->evict_oldest_unvetted();
      asio::steady_timer pause(io, retry.failed(ec.message()));
      boost::system::error_code ignored;
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      continue;
    }
    // An error that waiting cannot cure ends the loop and closes the acceptor; connections already
    // open are served to their end.
    if (ec) {
      logging::error(kTarget, "Agent API accept failed: {}", ec.message());
      boost::system::error_code ignored;
      acceptor->close(ignored);
      co_return;
    }
    retry.accepted();
    if (open->size() >= options.max_connections && !open->evict_oldest_unvetted().has_value()) {
      refuse(socket);
      continue;
    }
    auto connection = std::make_shared<Connection>(std::move(socket), app, token, options, open);
    // The table keeps this callback, and the connection keeps the table through `open_`. A strong
    // pointer here would close that circle and neither would be freed.
    std::weak_ptr<Connection> weak = connection;
    uint64_t id = open->add("", [weak] {
      if (auto alive = weak.lock()) alive->evict();
    });
    // Must come before the coroutine is started, since `serve` passes this id to `vet`.
    connection->set_id(id);
    asio::co_spawn(
        connection->executor(),
        [connection, open, id]() -> asio::awaitable<void> {
          auto served = co_await connection->serve();
          // Gives the place back however serving ended, before the outcome is logged.
          open->remove(id);
          if (!served) logging::warn(kTarget, "Agent API connection error: {}", served.error());
        },
        asio::detached);
  }
}

}  // namespace

std::string error_body(std::string_view message) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["error"] = std::string(message);
  return utils::write_json(body);
}

std::string_view reason_phrase(uint16_t status) {
  static const std::map<uint16_t, std::string_view> kPhrases = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {507, "Insufficient Storage"},
      {511, "Network Authentication Required"},
  };
  auto it = kPhrases.find(status);
  // Without a phrase the status line is still well formed: 299 gives "HTTP/1.1 299 " with the
  // space in place.
  return it == kPhrases.end() ? std::string_view{} : it->second;
}

// The length is counted in bytes, as HTTP requires: the body {"error":"bad request"} gives
// Content-Length: 23. The connection is announced as closing because `answer` closes it after this
// one response.
std::string response_text(uint16_t status, std::string_view body) {
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: "
      "close\r\n\r\n{}",
      status, reason_phrase(status), body.size(), body);
}

Status write_endpoint_file(uint16_t port, const std::string& token) {
  auto dir = paths::config_dir();
  if (!dir) return fail(fmt::format("Failed to get config dir: {}", dir.error()));
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["port"] = port;
  doc["token"] = token;
  std::string text = utils::write_json(doc);

  // mkstemp creates the file 0600 whatever the umask; the rename then
  // replaces an older file whole, so no reader sees a partial or open file.
  std::string temp = (*dir / (std::string(kEndpointFileName) + ".XXXXXX")).string();
  // The X's are replaced in place, so `temp` holds the real name afterwards. The file lies in the
  // target's own folder because a rename replaces atomically only within one file system.
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("Failed to write agent-api.json: {}", os_error_text(errno)));
  // Takes the error number as an argument, read before the close and unlink here can overwrite
  // errno.
  auto give_up = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(fmt::format("Failed to write agent-api.json: {}", os_error_text(err)));
  };
  // Fixes the mode before any byte of the token is written.
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) return give_up(errno);
  for (size_t done = 0; done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno, so EIO stands in for it; looping on would never end.
    if (n <= 0) return give_up(n < 0 ? errno : EIO);
    done += static_cast<size_t>(n);
  }
  // Flushed before the rename, so that a crash cannot leave the final name pointing at a file
  // whose contents never reached the disk.
  if (::fsync(fd) != 0) return give_up(errno);
  // A failed close does not go through `give_up`, which would close the descriptor a second time;
  // by then the number may belong to another file.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(fmt::format("Failed to write agent-api.json: {}", os_error_text(err)));
  }
  if (::rename(temp.c_str(), (*dir / kEndpointFileName).c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(fmt::format("Failed to write agent-api.json: {}", os_error_text(err)));
  }
  return {};
}

Result<uint16_t> start_inner(framework::AppHandle& app, const Options& options) {
  asio::io_context& io = app.runtime().io();
  auto acceptor = std::make_shared<tcp::acceptor>(io);
  boost::system::error_code ec;
  // Port 0 lets the system choose a free port, which `local_endpoint` reports once the socket is
  // bound.
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  acceptor->open(endpoint.protocol(), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(fmt::format("Failed to bind agent API: {}", ec.message()));
  auto local = acceptor->local_endpoint(ec);
  if (ec) return fail(fmt::format("Failed to get agent API address: {}", ec.message()));
  uint16_t port = local.port();
  std::string token = random_hex(kTokenBytes);
  // Written only once the socket is listening, so a client that reads the new file finds the port
  // open. If writing fails, the acceptor is destroyed on return and the port is given up.
  if (auto written = write_endpoint_file(port, token); !written) return fail(written.error());
  asio::co_spawn(io, accept_loop(acceptor, app, std::move(token), options), asio::detached);
  return port;
}

void start(framework::AppHandle& app) {
  app.runtime().spawn_blocking([&app] {
    auto started = start_inner(app);
    if (!started) {
      logging::error(kTarget, "Failed to start agent API: {}", started.error());
      return;
    }
    logging::info(kTarget, "Agent API listening on 127.0.0.1:{}", *started);
  });
}

Status respond(const std::string& id, uint16_t status, std::string body) {
  // A status outside the HTTP range would make an unreadable response; the
  // request stays pending so the page can answer again.
  if (status < 100 || status > 599) return fail(fmt::format("invalid HTTP status {}", status));
  std::shared_ptr<Pending> pending;
  {
    std::lock_guard lock(table_mutex());
    auto it = table().find(id);
    if (it == table().end()) return fail(fmt::format("no pending agent api request {}", id));
    // Taking the entry out under the lock lets only one caller answer an id; a second call finds
    // nothing and fails.
    pending = std::move(it->second);
    table().erase(it);
  }
  {
    std::lock_guard lock(pending->mutex);
    pending->answer.emplace(status, std::move(body));
  }
  // Posted because a timer may not be used from two threads at once. The captured pointer keeps
  // the timer alive even if the connection has ended meanwhile, and the cancel then has nothing to
  // wake.
  asio::post(pending->timer.get_executor(), [pending] { pending->timer.cancel(); });
  return {};
}

size_t pending_count() {
  std::lock_guard lock(table_mutex());
  return table().size();
}

}  // namespace lorvo::system::agent_api
