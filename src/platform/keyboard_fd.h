// Small POSIX helpers of the keyboard listener's two processes: an owned file
// descriptor, system error texts, and whole-line writes on sockets.
#pragma once

#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "utils/result.h"

namespace lorvo::platform::keyboard {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// "Connection refused (os error 111)".
std::string os_error_text(int error = errno);

// Sends all of `data` on a socket without raising SIGPIPE, waiting at most
// `limit` for room when the socket is non-blocking or full.
Status send_all(int fd, std::string_view data,
                std::chrono::milliseconds limit = std::chrono::milliseconds(1000));

}  // namespace lorvo::platform::keyboard
