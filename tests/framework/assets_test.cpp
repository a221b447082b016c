// The embedded bundle and icons.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/assets.h"

namespace lorvo::framework::assets {
namespace {

TEST(Assets, unknown_paths_get_the_page_shell_and_files_their_type) {
  auto root = lookup("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->path, "/index.html");
  EXPECT_EQ(root->mime, "text/html; charset=utf-8");
  EXPECT_NE(root->data.find("<div id=\"root\"></div>"), std::string_view::npos);
  for (const char* route :
       {"/dashboard/settings", "/dashboard?x=1", "/missing.js", "/../etc/passwd"}) {
    auto asset = lookup(route);
    ASSERT_TRUE(asset) << route;
    EXPECT_EQ(asset->path, "/index.html") << route;
  }
  auto flag = lookup("/overlay-flag.js?v=1");
  ASSERT_TRUE(flag);
  EXPECT_EQ(flag->path, "/overlay-flag.js");
  EXPECT_EQ(flag->mime, "text/javascript; charset=utf-8");
}

// The paths of the page's own files it names in src="/..." and href="/...".
std::vector<std::string> local_references(std::string_view html) {
  std::vector<std::string> out;
  for (std::string_view attribute : {"src=\"/", "href=\"/"}) {
    for (size_t at = html.find(attribute); at != std::string_view::npos;
         at = html.find(attribute, at + 1)) {
      size_t begin = at + attribute.size() - 1;
      size_t end = html.find('"', begin);
      if (end != std::string_view::npos) out.emplace_back(html.substr(begin, end - begin));
    }
  }
  return out;
}

// The module script a page starts from: its <script type="module" src="...">.
std::string entry_script(std::string_view html) {
  constexpr std::string_view tag = "<script type=\"module\"";
  size_t at = html.find(tag);
  if (at == std::string_view::npos) return {};
  size_t begin = html.find("src=\"", at);
  if (begin == std::string_view::npos) return {};
  begin += 5;
  return std::string(html.substr(begin, html.find('"', begin) - begin));
}

TEST(Assets, the_main_and_overlay_pages_start_from_their_own_entries_over_shared_chunks) {
  auto main = find("/index.html");
  auto overlay = find("/overlay.html");
  ASSERT_TRUE(main);
  ASSERT_TRUE(overlay) << "the overlay windows' page is not in the bundle";
  EXPECT_EQ(overlay->mime, "text/html; charset=utf-8");
  EXPECT_NE(overlay->data.find("<div id=\"root\"></div>"), std::string_view::npos);
  // Drawn transparent from the first frame, before any script runs.
  EXPECT_NE(overlay->data.find("data-overlay=\"true\""), std::string_view::npos);

  std::vector<std::string> scripts[2];
  const std::string_view pages[2] = {main->data, overlay->data};
  for (int i = 0; i < 2; ++i) {
    for (const auto& reference : local_references(pages[i])) {
      // Every file a page names is embedded itself, not answered by the shell.
      auto asset = find(reference);
      ASSERT_TRUE(asset) << reference;
      if (reference.rfind("/assets/", 0) == 0 && reference.ends_with(".js"))
        scripts[i].push_back(reference);
    }
    ASSERT_FALSE(scripts[i].empty()) << (i == 0 ? "index.html" : "overlay.html");
  }
  std::string main_entry = entry_script(main->data), overlay_entry = entry_script(overlay->data);
  ASSERT_FALSE(main_entry.empty());
  ASSERT_FALSE(overlay_entry.empty());
  // The overlays start from their own light entry and never load the main
  // window's interface...
  EXPECT_NE(overlay_entry, main_entry);
  EXPECT_EQ(std::count(scripts[1].begin(), scripts[1].end(), main_entry), 0)
      << "the overlays load the main window's entry";
  // ...and the code both pages run (React, MUI, the shared views) is one
  // file both name, kept once in the web process they share.
  size_t shared = 0;
  for (const auto& script : scripts[1])
    shared += static_cast<size_t>(std::count(scripts[0].begin(), scripts[0].end(), script));
  EXPECT_GT(shared, 0u) << "the two pages share no script: each compiles its own copy";
}

TEST(Assets, mime_types_by_extension) {
  struct Case {
    const char* path;
    const char* mime;
  } cases[] = {
      {"/assets/index-1a.js", "text/javascript; charset=utf-8"},
      {"/assets/index-1a.css", "text/css; charset=utf-8"},
      {"/assets/roboto-latin-400-normal.woff2", "font/woff2"},
      {"/app-icon.svg", "image/svg+xml"},
      {"/assets/enable-mic.mp4", "video/mp4"},
      {"/no-extension", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type(c.path), c.mime) << c.path;
}

TEST(Assets, both_icons_are_256_pixel_pngs) {
  for (Icon icon : {Icon::kDefault, Icon::kEmber}) {
    auto png = icon_png(icon);
    ASSERT_TRUE(png);
    ASSERT_GT(png->data.size(), 24u);
    EXPECT_EQ(png->data.substr(1, 3), "PNG");
    auto be32 = [&](size_t at) {
      auto b = [&](size_t i) {
        return static_cast<uint32_t>(static_cast<unsigned char>(png->data[at + i]));
      };
      return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
    };
    EXPECT_EQ(be32(16), 256u);
    EXPECT_EQ(be32(20), 256u);
    EXPECT_EQ(static_cast<int>(png->data[25]), 6) << "RGBA";
  }
  EXPECT_NE(icon_png(Icon::kDefault)->data, icon_png(Icon::kEmber)->data);
}

}  // namespace
}  // namespace lorvo::framework::assets
