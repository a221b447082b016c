// Telling when one file changes, without looking at it on a timer: the
// watcher sleeps until the file is created, written, replaced or removed, and
// then calls back once for the changes it saw together. Nothing runs while
// the file stays as it is.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "utils/result.h"

namespace lorvo::platform {

class FileWatch {
 public:
  virtual ~FileWatch() = default;
  // Stops watching; no call back starts after it returns. Also done by the
  // destructor.
  virtual void stop() = 0;
};

// Watches `file` (its folder must exist; the file need not). `changed` runs
// on the watcher's own thread; it must not block for long.
Result<std::unique_ptr<FileWatch>> watch_file(const std::filesystem::path& file,
                                              std::function<void()> changed);

}  // namespace lorvo::platform
