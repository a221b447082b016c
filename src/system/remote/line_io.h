// Line framing over one TCP socket for both ends of the link, as coroutine
// steps on the runtime: a buffered line reader (CRLF accepted, strict UTF-8,
// a cap on the line length so a peer cannot grow memory without bound, an
// optional deadline per read) and a writer of one envelope and its line feed.
// Also the bridge that runs blocking work (the database) on the blocking pool
// and resumes the coroutine on its own executor.
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lorvo::system::remote {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct LineRead {
  enum Kind { kLine, kEnd, kTimeout, kError } kind = kEnd;
  std::string text;  // the line (kLine) or the error's description (kError)
};

class LineReader {
 public:
  explicit LineReader(tcp::socket& socket, size_t max_line)
      : socket_(socket), max_line_(max_line) {}
  // The next line without its line end; `timeout` bounds the wait.
  asio::awaitable<LineRead> read_line(std::optional<std::chrono::milliseconds> timeout);

 private:
  std::optional<LineRead> take_line();
  tcp::socket& socket_;
  size_t max_line_;
  std::string buffer_;
  size_t scanned_ = 0;
};

// Writes `text` then "\n"; returns the failed step's error text, formatted
// with `write_prefix` or `finalize_prefix` ("...: {error}"), or none.
asio::awaitable<std::optional<std::string>> write_line(tcp::socket& socket, const std::string& text,
                                                       const char* write_prefix,
                                                       const char* finalize_prefix);

// Runs `work` on `pool` and resumes the awaiting coroutine with its result.
// `work` is taken by reference and copied: pass a named function, since
// g++ 12 destroys a temporary converted inside a co_await expression twice.
// The caller must run on a strand: the wake-up is posted to it, so it cannot
// arrive before the coroutine waits for it.
template <class T>
asio::awaitable<T> on_blocking_pool(asio::thread_pool& pool, const std::function<T()>& work) {
  auto executor = co_await asio::this_coro::executor;
  auto result = std::make_shared<std::optional<T>>();
  auto wake = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
  asio::post(pool, [executor, result, wake, work] {
    result->emplace(work());
    asio::post(executor, [wake] { wake->cancel(); });
  });
  boost::system::error_code ignored;
  co_await wake->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  co_return std::move(**result);
}

}  // namespace lorvo::system::remote
