/*
 * Closes owned descriptors, words system errors and pushes a whole buffer through a socket under
 * one deadline. A failed send may already have delivered part of the data.
 */
#include "platform/keyboard_fd.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace lorvo::platform::keyboard {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string os_error_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

Status send_all(int fd, std::string_view data, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!data.empty()) {
    ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      data.remove_prefix(static_cast<size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return fail(os_error_text());
    // The deadline covers the whole buffer, not each wait: with a limit of 1000 ms and 300 spent,
    // poll gets 700. A poll that times out loops back for one last send before ETIMEDOUT.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail(os_error_text(ETIMEDOUT));
    pollfd waiting{fd, POLLOUT, 0};
    if (::poll(&waiting, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
      return fail(os_error_text());
  }
  return {};
}

}  // namespace lorvo::platform::keyboard
