// The operating system's message for an errno value, in the form every file
// error of the application is shown in: "No such file or directory (os error 2)".
#pragma once

#include <fmt/format.h>

#include <cstring>
#include <string>

namespace lorvo::system {

inline std::string os_error(int error) {
  return fmt::format("{} (os error {})", std::strerror(error), error);
}

}  // namespace lorvo::system
