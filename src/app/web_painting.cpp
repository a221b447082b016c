#include "app/web_painting.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace lorvo::app::web_painting {

bool has_render_node(const std::filesystem::path& dri) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("renderD") && ::access(it->path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

void choose(const std::filesystem::path& dri) {
  // One GPU painting thread instead of several: each holds a GL context and
  // GPU painting caches of its own, tens of megabytes, and the interface's
  // flat shapes and text keep one busy at most.
  ::setenv("WEBKIT_SKIA_GPU_PAINTING_THREADS", "1", 0);
  // Without a render node to open, GL is Mesa's software rasteriser: painting
  // through it runs on the CPU all the same, and costs each page a GL context
  // and GPU caches besides. Skia's own CPU painting draws the same pixels
  // into plain memory; the layers are still composited through GL.
  const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  if (!has_render_node(dri) || (software && std::strcmp(software, "1") == 0))
    ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

}  // namespace lorvo::app::web_painting
