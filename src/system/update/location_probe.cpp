// The location probe: create the probe file, then remove it. The file is
// opened without following a symbolic link, so a link planted under the
// probe's name in a shared folder can never make the probe truncate some
// other file; such a folder simply answers false.
#include "system/update/location_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include "system/update/install.h"

namespace lorvo::system::update {

bool folder_takes_new_files(const std::filesystem::path& folder) {
  const auto probe = folder / kWriteProbeName;
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

Result<std::filesystem::path> app_parent_folder(const std::filesystem::path& executable) {
  auto folder = executable.parent_path();
  if (folder.empty() || !executable.has_filename()) return fail("Could not determine app parent directory");
  return folder;
}

Result<bool> check_app_location_writable() {
  auto exe = running_executable();
  if (!exe) return fail(exe.error());
  auto folder = app_parent_folder(*exe);
  if (!folder) return fail(folder.error());
  return folder_takes_new_files(*folder);
}

}  // namespace lorvo::system::update
