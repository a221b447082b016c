// Installing an update on Linux: the payload is the application executable
// itself. It is written beside the running executable under a temporary
// name, made executable, flushed to disk and renamed over the old file in
// one step, so a reader sees either the old program or the whole new one.
// A failure leaves the old executable untouched and no temporary file behind.
#pragma once

#include <filesystem>
#include <string_view>

#include "utils/result.h"

namespace lorvo::system::update {

// Errors carry the operating system's text, e.g. "Failed to create the
// update file in /opt/app: Read-only file system (os error 30)".
Status replace_executable(const std::filesystem::path& target, std::string_view payload);

// The file the running process was started from (/proc/self/exe).
Result<std::filesystem::path> running_executable();

}  // namespace lorvo::system::update
