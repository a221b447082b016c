// How the web processes paint, chosen from this machine's graphics before
// the first of them starts: they read it from the environment they inherit.
#pragma once

#include <filesystem>

namespace lorvo::app::web_painting {

// Whether `dri` (the kernel's graphics device folder) holds a GPU render
// node this process may open.
bool has_render_node(const std::filesystem::path& dri);

// Sets the painting switches of the web processes in this process's
// environment; a value the user set wins. Called while the process has one
// thread.
void choose(const std::filesystem::path& dri = "/dev/dri");

}  // namespace lorvo::app::web_painting
