/*
 * Serves files out of the GResource linked into the executable. A request path enters through
 * lookup, which cuts off query and fragment, asks find for the exact file and failing that asks it
 * for the page shell. find checks the path and puts the web root before it, icon_png goes straight
 * to the icon root, and both end in resource_file. The Asset borrows its bytes, so whoever reads
 * data must keep the Asset or its owner.
 */
#include "framework/assets.h"

#include <gio/gio.h>

#include <array>
#include <utility>

extern "C" GResource* lorvo_web_get_resource(void);

namespace lorvo::framework::assets {
namespace {

constexpr std::string_view kWebRoot = "/com/lorvo/desktop/web";
constexpr std::string_view kIconRoot = "/com/lorvo/desktop/icons";

std::optional<Asset> resource_file(const std::string& resource_path, std::string path) {
  GBytes* bytes = g_resource_lookup_data(lorvo_web_get_resource(), resource_path.c_str(),
                                         G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return std::nullopt;
  gsize size = 0;
  const void* data = g_bytes_get_data(bytes, &size);
  Asset asset;
  asset.data = std::string_view(static_cast<const char*>(data), size);
  // Read the type before the move on the next line empties path.
  asset.mime = mime_type(path);
  asset.path = std::move(path);
  // The lookup returned a reference of its own, which the shared pointer takes over: the last copy
  // to go releases the bytes, and the view in data ends with it.
  asset.owner =
      std::shared_ptr<void>(bytes, [](void* b) { g_bytes_unref(static_cast<GBytes*>(b)); });
  return asset;
}

}  // namespace

std::string mime_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".mp4", "video/mp4"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: in "/v1.2/readme" the dot is at 3 and the
  // slash at 5, so the file has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  auto ext = path.substr(dot);
  for (const auto& [suffix, type] : kTypes)
    if (suffix == ext) return std::string(type);
  return "application/octet-stream";
}

std::optional<Asset> find(std::string_view path) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  if (path.find("/../") != std::string_view::npos || path.find("//") != std::string_view::npos)
    return std::nullopt;
  std::string file(path == "/" ? std::string_view("/index.html") : path);
  return resource_file(std::string(kWebRoot) + file, file);
}

std::optional<Asset> lookup(std::string_view request_path) {
  auto query = request_path.find_first_of("?#");
  if (query != std::string_view::npos) request_path = request_path.substr(0, query);
  if (auto asset = find(request_path)) return asset;
  return find("/index.html");
}

std::optional<Asset> icon_png(Icon icon) {
  std::string name = icon == Icon::kEmber ? "/lorvo-ember.png" : "/lorvo.png";
  return resource_file(std::string(kIconRoot) + name, name);
}

}  // namespace lorvo::framework::assets
