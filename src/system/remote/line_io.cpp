// Line framing; see line_io.h.
#include "system/remote/line_io.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>

#include "system/remote/protocol.h"

namespace lorvo::system::remote {
namespace {

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits give the sequence length: 0xE2 >> 4 is 14, so three bytes. A
    // continuation byte in this place gives 0 and is refused.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < len; ++k) {
      auto b = static_cast<unsigned char>(s[i + k]);
      if ((b >> 6) != 2) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, surrogates and values past the Unicode range. The bytes C0 AF decode
    // to 0x2F, below the two-byte minimum of 0x80.
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

LineRead finish_line(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!valid_utf8(line)) return {LineRead::kError, "stream did not contain valid UTF-8"};
  return {LineRead::kLine, std::move(line)};
}

}  // namespace

std::optional<LineRead> LineReader::take_line() {
  // The search resumes where the last one stopped, so a long line arriving in pieces is not
  // rescanned.
  auto newline = buffer_.find('\n', scanned_);
  if (newline == std::string::npos) {
    scanned_ = buffer_.size();
    // A carriage return counts towards the limit, and exactly max_line_ bytes are still accepted.
    // The buffer is kept on this error, so another call fails the same way.
    if (buffer_.size() > max_line_)
      return LineRead{LineRead::kError, fmt::format("line longer than {} bytes", max_line_)};
    return std::nullopt;
  }
  if (newline > max_line_)
    return LineRead{LineRead::kError, fmt::format("line longer than {} bytes", max_line_)};
  std::string line = buffer_.substr(0, newline);
  buffer_.erase(0, newline + 1);
  scanned_ = 0;
  return finish_line(std::move(line));
}

asio::awaitable<LineRead> LineReader::read_line(std::optional<std::chrono::milliseconds> timeout) {
  // One socket read can bring several lines, so buffered ones are served first, without a timer.
  if (auto line = take_line()) co_return std::move(*line);
  std::optional<asio::steady_timer> timer;
  bool timed_out = false;
  if (timeout) {
    // One timer covers the whole call, so a peer sending a byte at a time cannot extend the
    // deadline.
    timer.emplace(socket_.get_executor(), *timeout);
    timer->async_wait([this, &timed_out](boost::system::error_code ec) {
      if (ec) return;
      timed_out = true;
      boost::system::error_code ignored;
      socket_.cancel(ignored);
    });
  }
  char chunk[8192];
  for (;;) {
    boost::system::error_code ec;
    size_t n = co_await socket_.async_read_some(asio::buffer(chunk),
                                                asio::redirect_error(asio::use_awaitable, ec));
    // Checked before `ec`, because the cancelled read reports an error that would otherwise hide
    // the timeout.
    if (timed_out) co_return LineRead{LineRead::kTimeout, {}};
    if (ec == asio::error::eof || (!ec && n == 0)) {
      if (timer) timer->cancel();
      // Text left without a line feed when the peer closes is returned as a last line; the call
      // after that reports kEnd.
      if (buffer_.empty()) co_return LineRead{LineRead::kEnd, {}};
      std::string rest = std::move(buffer_);
      buffer_.clear();
      scanned_ = 0;
      co_return finish_line(std::move(rest));
    }
    if (ec) {
      if (timer) timer->cancel();
      co_return LineRead{LineRead::kError, ec.message()};
    }
    buffer_.append(chunk, n);
    if (auto line = take_line()) {
      if (timer) timer->cancel();
      co_return std::move(*line);
    }
  }
}

asio::awaitable<std::optional<std::string>> write_line(tcp::socket& socket, const std::string& text,
                                                       const char* write_prefix,
                                                       const char* finalize_prefix) {
  boost::system::error_code ec;
  // `text` and `socket` are references held across suspension, so the caller must keep both alive
  // until this coroutine finishes.
  co_await asio::async_write(socket, asio::buffer(text),
                             asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return fmt::format("{}: {}", write_prefix, ec.message());
  static const char kNewline = '\n';
  co_await asio::async_write(socket, asio::buffer(&kNewline, 1),
                             asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return fmt::format("{}: {}", finalize_prefix, ec.message());
  co_return std::nullopt;
}

}  // namespace lorvo::system::remote
