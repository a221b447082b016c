/*
 * Reads a file to its end in 64 KiB chunks and turns a failed open or read into an error built
 * from errno.
 */
#include "system/file_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "system/os_error.h"

namespace lorvo::system {

Result<std::string> read_whole_file(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno));
  std::string out;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may overwrite errno, so the read's code is saved first.
      int error = errno;
      ::close(fd);
      return fail(os_error(error));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace lorvo::system
