// The storage path checks: a path taken from a record is inside a folder only
// if it has no ".." and, once every link on the way is followed, lies
// strictly below the folder. The folder holds a link that points out of it,
// one that points back in and a subfolder, so the fuzzer's paths meet each.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "system/path_containment.h"

namespace fs = std::filesystem;

namespace {

struct Tree {
  fs::path root, inside;
  Tree() {
    std::string pattern = (fs::temp_directory_path() / "lorvo-fuzz-paths.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root = fs::canonical(pattern);
    inside = root / "audio";
    fs::create_directories(inside / "sub");
    fs::create_directories(root / "outside");
    fs::create_symlink(root / "outside", inside / "out");
    fs::create_symlink(inside / "sub", inside / "in");
    fs::create_symlink("missing", inside / "dangling");
  }
};

const Tree& tree() {
  static const Tree t;
  return t;
}

bool strictly_below(const fs::path& dir, const fs::path& path) {
  auto d = dir.begin(), p = path.begin();
  for (; d != dir.end(); ++d, ++p)
    if (p == path.end() || *d != *p) return false;
  return p != path.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find('\0') != std::string::npos) return 0;  // no such path can be stored
  const Tree& t = tree();
  for (const fs::path& path : {fs::path(text), t.inside / text}) {
    bool no_parent = lorvo::system::has_no_parent_component(path);
    if (!lorvo::system::resolves_inside(t.inside, path)) continue;
    if (!no_parent) std::abort();
    std::error_code ec;
    fs::path real = fs::weakly_canonical(path, ec);
    if (!ec && !strictly_below(t.inside, real)) std::abort();
  }
  return 0;
}
