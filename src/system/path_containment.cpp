/*
 * Decides whether a path lies below a folder by comparing components twice: on the normalised
 * text, then with symbolic links resolved. Both comparisons must succeed, and an error while
 * resolving counts as outside.
 */
#include "system/path_containment.h"

#include <system_error>

namespace lorvo::system {
namespace fs = std::filesystem;
namespace {

// `prefix`'s components (empty ones from trailing separators ignored) lead
// `path`'s, and `path` has at least one more.
bool strictly_below(const fs::path& prefix, const fs::path& path) {
  auto p = path.begin();
  for (const auto& part : prefix) {
    if (part.empty()) continue;
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  // A remainder of empty or "." parts still names the folder itself, so /a/b/ is not below /a/b.
  for (; p != path.end(); ++p)
    if (!p->empty() && *p != ".") return true;
  return false;
}

}  // namespace

bool has_no_parent_component(const fs::path& path) {
  for (const auto& part : path)
    if (part == "..") return false;
  return true;
}

bool resolves_inside(const fs::path& dir, const fs::path& path) {
  if (path.empty() || !path.is_absolute() || !has_no_parent_component(path)) return false;
  fs::path root = dir.lexically_normal();
  fs::path normal = path.lexically_normal();
  if (!strictly_below(root, normal)) return false;
  std::error_code ec;
  // The folder is resolved as well, so one reached through a link still matches its own files.
  fs::path real_root = fs::weakly_canonical(root, ec);
  if (ec) return false;
  fs::path real_path = fs::weakly_canonical(normal, ec);
  if (ec) return false;
  return strictly_below(real_root, real_path);
}

}  // namespace lorvo::system
