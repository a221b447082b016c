// Atomic replacement of the application executable (see install.h).
#include "system/update/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

#include "system/os_error.h"

namespace lorvo::system::update {
namespace {

// Puts a payload in place of the application executable by writing a temporary file in the same
// folder and renaming it over the target, since a rename is atomic only within one file system. A
// small owner class holds the descriptor and the temporary name, so an early return at any step
// closes and deletes what was created. A separate lookup reads the path of the running program
// from /proc.
constexpr mode_t kExecutableMode = 0755;

// Removes the temporary file unless the rename consumed it.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_; }
  void set_fd(int fd) { fd_ = fd; }
  const std::string& path() const { return path_; }
  Status close() {
    // The field is cleared before the system call, so the destructor does not close the same
    // number again, even after an error.
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail(os_error(errno));
    return {};
  }
  void release() { path_.clear(); }

 private:
  std::string path_;
  int fd_ = -1;
};

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error(errno));
    // A write may take only part of the data: if 4096 of 10000 bytes are accepted, the loop goes
    // on with the other 5904.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

Status replace_executable(const std::filesystem::path& target, std::string_view payload) {
  auto dir = target.parent_path();
  std::string pattern = (dir / ("." + target.filename().string() + ".update-XXXXXX")).string();
  // mkstemp fills in the six X characters in place, so afterwards `pattern` holds the real file
  // name.
  int fd = ::mkstemp(pattern.data());
  if (fd < 0)
    return fail(
        fmt::format("Failed to create the update file in {}: {}", dir.string(), os_error(errno)));
  TempFile temp(pattern);
  temp.set_fd(fd);
  if (auto written = write_all(temp.fd(), payload); !written)
    return fail(
        fmt::format("Failed to write the update file {}: {}", temp.path(), written.error()));
  // mkstemp creates the file for its owner alone; fchmod sets the exact mode, which the umask does
  // not reduce.
  if (::fchmod(temp.fd(), kExecutableMode) != 0)
    return fail(fmt::format("Failed to make the update file executable: {}", os_error(errno)));
  if (::fsync(temp.fd()) != 0)
    return fail(fmt::format("Failed to flush the update file: {}", os_error(errno)));
  if (auto closed = temp.close(); !closed)
    return fail(fmt::format("Failed to close the update file: {}", closed.error()));
  if (::rename(temp.path().c_str(), target.c_str()) != 0)
    return fail(fmt::format("Failed to replace {}: {}", target.string(), os_error(errno)));
  // The temporary name is gone after the rename, so the destructor must have nothing left to
  // unlink.
  temp.release();
  // The rename itself reaches the disk with the folder.
  if (int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

Result<std::filesystem::path> running_executable() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec)
    return fail(fmt::format("Failed to find the running executable: {}", os_error(ec.value())));
  // After a replacement the link names the old, unlinked file.
  constexpr std::string_view kDeleted = " (deleted)";
  std::string text = exe.string();
  // The suffix has 10 characters: "/opt/app/lorvo (deleted)" shrinks from 24 to 14.
  if (text.size() > kDeleted.size() && text.ends_with(kDeleted))
    text.resize(text.size() - kDeleted.size());
  return std::filesystem::path(text);
}

}  // namespace lorvo::system::update
