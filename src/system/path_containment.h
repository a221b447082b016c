// Whether a path taken from a stored record may be read as a file of one of
// the application's own folders. Records hold paths as text, so a damaged or
// hostile record must not make the application read (or export) a file
// elsewhere: the path has to name something strictly below the folder, with
// no ".." component anywhere, and must still lie below it once every
// symbolic link on the way, the last component included, is followed.
#pragma once

#include <filesystem>

namespace lorvo::system {

bool resolves_inside(const std::filesystem::path& dir, const std::filesystem::path& path);

// No component of `path` is "..".
bool has_no_parent_component(const std::filesystem::path& path);

}  // namespace lorvo::system
