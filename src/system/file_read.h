// Reads a whole file into memory, with file errors in the application's
// "{message} (os error N)" form.
#pragma once

#include <filesystem>
#include <string>

#include "utils/result.h"

namespace lorvo::system {

Result<std::string> read_whole_file(const std::filesystem::path& file);

}  // namespace lorvo::system
