// The web interface's private file store: small files such as application
// icons, kept under "storage" in the data folder and addressed by relative
// paths. Every path is resolved here and never leaves the root: absolute
// paths, ".." components and symbolic links that lead outside are refused.
//
// Everything here touches the file system and blocks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace lorvo::system::storage_repo {

inline constexpr std::string_view kEmptyPath = "Storage path cannot be empty";
inline constexpr std::string_view kAbsolutePath = "Absolute paths are not allowed in storage";
inline constexpr std::string_view kTraversal =
    "Storage paths must not traverse outside the storage root";
inline constexpr std::string_view kRootComponent =
    "Storage paths must not contain root or prefix components";
inline constexpr std::string_view kOnlyDots = "Storage path cannot be empty or only '.' components";

// The media type of a data URL, by the extension in ASCII lower case.
std::string_view mime_type_for(const std::filesystem::path& file);

class StorageRepo {
 public:
  // A relative root is taken from the current folder.
  explicit StorageRepo(const std::filesystem::path& root);

  const std::filesystem::path& root() const { return root_; }

  // root joined with the cleaned relative path ("." components dropped), or
  // one of the texts above. A path whose existing part leads outside the
  // root through a symbolic link is refused with kTraversal.
  Result<std::filesystem::path> resolve_relative_path(std::string_view rel) const;

  // Creates the parent folders, then replaces the file as a whole: the bytes
  // go to a temporary file beside it, which is renamed over it, so a failed
  // write never leaves a truncated file.
  Status upload_data(std::string_view rel, std::span<const uint8_t> bytes) const;

  // "data:{media type};base64,{bytes}".
  Result<std::string> get_download_url(std::string_view rel) const;

  // True for an existing regular file; false for anything else, an invalid
  // path included.
  bool exists(std::string_view rel) const;

 private:
  std::filesystem::path root_;
};

}  // namespace lorvo::system::storage_repo
