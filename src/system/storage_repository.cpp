/*
 * Maps relative names onto files under one root, writes them by whole-file replacement and reads
 * them back as data URLs. Uploads, downloads and existence checks all go through the same path
 * resolution first, so a refused path never reaches a read or write. An upload then fills a fresh
 * temporary file in the target's own folder, flushes it and renames it over the target. The root
 * is set at construction and the methods change no member, so they need no order of calls.
 */
#include "system/storage_repository.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

#include <fmt/format.h>

#include "system/file_read.h"
#include "system/os_error.h"
#include "system/path_containment.h"
#include "utils/key_protection.h"

namespace lorvo::system::storage_repo {
namespace fs = std::filesystem;
namespace {

std::string error_text(const std::error_code& ec) {
  return os_error(ec.value());
}

// A name beside `target` that nobody else uses.
fs::path temporary_sibling(const fs::path& target) {
  // One generator per thread, so concurrent writers need no lock. Staying in the target's folder
  // keeps the later rename within one directory.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  return target.parent_path() /
         fmt::format(".{}.{:016x}.part", target.filename().string(), random());
}

Status write_all(int fd, std::span<const uint8_t> bytes) {
  size_t written = 0;
  // write may accept fewer bytes than asked, so each pass continues after those already taken; an
  // interrupted call is simply repeated.
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error(errno));
    written += static_cast<size_t>(n);
  }
  return {};
}

Status replace_file(const fs::path& target, std::span<const uint8_t> bytes) {
  fs::path temp;
  int fd = -1;
  // O_EXCL makes open fail with EEXIST if the name is taken. Only that error earns another name,
  // up to eight; others end the attempt at once.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temp = temporary_sibling(target);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return fail(os_error(errno));
  }
  if (fd < 0) return fail(os_error(EEXIST));
  Status written = write_all(fd, bytes);
  // The data is flushed before the rename, so the target's name is not switched to content still
  // unwritten. The descriptor is closed even after a failure, and the first error is the one
  // reported.
  if (written && ::fsync(fd) != 0) written = fail(os_error(errno));
  if (::close(fd) != 0 && written) written = fail(os_error(errno));
  if (written && ::rename(temp.c_str(), target.c_str()) != 0) written = fail(os_error(errno));
  if (!written) ::unlink(temp.c_str());
  return written;
}

}  // namespace

std::string_view mime_type_for(const fs::path& file) {
  std::string ext = file.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "svg") return "image/svg+xml";
  return "application/octet-stream";
}

StorageRepo::StorageRepo(const fs::path& root) {
  std::error_code ec;
  // An absolute root keeps the store in place if the process later changes its current folder.
  root_ = fs::absolute(root, ec);
  if (ec) root_ = root;
}

Result<fs::path> StorageRepo::resolve_relative_path(std::string_view rel) const {
  if (rel.empty()) return fail(std::string(kEmptyPath));
  fs::path given{std::string(rel)};
  if (given.is_absolute() || given.has_root_directory()) return fail(std::string(kAbsolutePath));
  fs::path cleaned;
  // Empty and "." parts vanish, so "./a//b" becomes "a/b". Any ".." is refused, even in "a/../b",
  // which would stay inside.
  for (const auto& part : given) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return fail(std::string(kTraversal));
    if (part.has_root_name() || part.has_root_directory()) return fail(std::string(kRootComponent));
    cleaned /= part;
  }
  if (cleaned.empty()) return fail(std::string(kOnlyDots));
  fs::path full = root_ / cleaned;
  // The lexical checks cannot see a link inside the store that points out
  // of it (placed there by another program); follow what exists.
  if (!resolves_inside(root_, full)) return fail(std::string(kTraversal));
  return full;
}

Status StorageRepo::upload_data(std::string_view rel, std::span<const uint8_t> bytes) const {
  auto path = resolve_relative_path(rel);
  if (!path) return fail(std::move(path).error());
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return fail(error_text(ec));
  return replace_file(*path, bytes);
}

Result<std::string> StorageRepo::get_download_url(std::string_view rel) const {
  auto path = resolve_relative_path(rel);
  if (!path) return fail(std::move(path).error());
  std::string_view mime = mime_type_for(*path);
  auto bytes = read_whole_file(*path);
  if (!bytes) return fail(std::move(bytes).error());
  auto data = std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
  return fmt::format("data:{};base64,{}", mime, crypto::base64_encode(data));
}

bool StorageRepo::exists(std::string_view rel) const {
  auto path = resolve_relative_path(rel);
  if (!path) return false;
  std::error_code ec;
  // With the error code overload, a missing file gives false instead of an exception.
  return fs::is_regular_file(*path, ec);
}

}  // namespace lorvo::system::storage_repo
