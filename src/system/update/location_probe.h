// Whether this copy of the application can update itself: an install
// renames the new executable over the old one inside the executable's own
// folder, so that folder must take a new file. Asking before a download
// spares the user a whole download that ends in "Read-only file system".
#pragma once

#include <filesystem>

#include "utils/result.h"

namespace lorvo::system::update {

// The name of the file created and removed again to test a folder.
inline constexpr const char* kWriteProbeName = ".lorvo_write_probe";

// True when a new file could be created in `folder`. Any failure to create
// it (no permission, a read-only mount, a missing folder) is false, not an
// error: the answer is only "can this folder take the update".
bool folder_takes_new_files(const std::filesystem::path& folder);

// The folder that holds `executable`, or "Could not determine app parent
// directory" when the path names no folder.
Result<std::filesystem::path> app_parent_folder(const std::filesystem::path& executable);

// The probe of the running executable's folder.
Result<bool> check_app_location_writable();

}  // namespace lorvo::system::update
