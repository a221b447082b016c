// The web bundle and the application icons, embedded into the executable as
// a compressed GResource at build time. Pages get a file by its path below
// the app's own origin; a path that names no file gets the page shell
// (index.html), so the interface's client-side routes load the app.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lorvo::framework::assets {

struct Asset {
  std::string_view data;
  std::string mime;
  std::string path;             // the file that answered ("/index.html" for the fallback)
  std::shared_ptr<void> owner;  // keeps `data` alive
};

// The asset for a request path ("/", "/assets/index-1a2b.js", "/dashboard");
// none only when the bundle has no page shell at all.
std::optional<Asset> lookup(std::string_view request_path);

// The file if the bundle has it, without the fallback.
std::optional<Asset> find(std::string_view path);

// The MIME type of a file name by its extension.
std::string mime_type(std::string_view path);

enum class Icon { kDefault, kEmber };
// The 256 x 256 RGBA PNG of the application icon.
std::optional<Asset> icon_png(Icon icon);

}  // namespace lorvo::framework::assets
