// The embedded bundle and icons.
#include <gtest/gtest.h>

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
