// The frontmost application as the window manager reports it, against the
// target application started with different identities, and this test
// process itself in front.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/frontmost_app.h"
#include "platform/linux/ewmh_icon.h"
#include "platform/linux/insertion/support/gtk_thread.h"
#include "platform/linux/insertion/support/target_app.h"

namespace lorvo::platform {
namespace {

using testing::eventually;
using testing::TargetApp;

struct Decoded {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  std::array<int, 4> at(int x, int y) const {
    const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

// Decodes a Base64 PNG with gdk-pixbuf's loader (not the encoder under test).
std::optional<Decoded> decode_png(const std::string& base64) {
  gsize size = 0;
  guchar* bytes = g_base64_decode(base64.c_str(), &size);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  bool ok = gdk_pixbuf_loader_write(loader, bytes, size, nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr);
  g_free(bytes);
  std::optional<Decoded> out;
  if (GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
      pixbuf && gdk_pixbuf_get_has_alpha(pixbuf)) {
    Decoded d{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), {}};
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* px = gdk_pixbuf_read_pixels(pixbuf);
    for (int y = 0; y < d.height; ++y)
      d.rgba.insert(d.rgba.end(), px + y * stride, px + y * stride + d.width * 4);
    out = std::move(d);
  }
  g_object_unref(loader);
  return out;
}

// The application in front once it is the one expected.
domain::CurrentAppInfoResponse front_app_named(const std::string& name) {
  domain::CurrentAppInfoResponse info;
  eventually([&] {
    auto current = get_current_app_info();
    if (current) info = *current;
    return current && current->app_name == name;
  });
  return info;
}

TEST(FrontmostApp, an_icon_is_drawn_at_128_pixels) {
  // Without an icon of its own a window still carries a default one (GTK's
  // or the window manager's), which is drawn like any other.
  TargetApp app({"--class", "PlainProbe"});
  ASSERT_TRUE(app.wait_ready());
  auto info = front_app_named("PlainProbe");
  auto icon = decode_png(info.icon_base64);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 128);
  EXPECT_EQ(icon->height, 128);
  EXPECT_FALSE(info.icon_base64 == fallback_icon_base64());
}

TEST(FrontmostApp, is_named_by_its_desktop_entry_and_shows_its_icon) {
  auto applications = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "applications";
  std::filesystem::create_directories(applications);
  std::ofstream(applications / "lorvo-probe.desktop")
      << "[Desktop Entry]\nType=Application\nName=Probe "
         "Notes\nExec=true\nStartupWMClass=LorvoProbe\n";
  TargetApp app({"--class", "LorvoProbe", "--icon"});
  ASSERT_TRUE(app.wait_ready());

  auto info = front_app_named("Probe Notes");
  EXPECT_EQ(info.app_name, "Probe Notes");
  EXPECT_EQ(info.app_id, "lorvo-probe");
  EXPECT_FALSE(info.is_self);
  auto icon = decode_png(info.icon_base64);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 128);
  EXPECT_EQ(icon->height, 128);
  // The 64 px icon is red on its left half and blue on its right.
  EXPECT_EQ(icon->at(10, 64), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(icon->at(117, 64), (std::array<int, 4>{0, 0, 255, 255}));
  std::filesystem::remove(applications / "lorvo-probe.desktop");
}

TEST(FrontmostApp, without_a_desktop_entry_is_named_by_its_window) {
  struct Case {
    std::vector<std::string> options;
    std::string name, id;
  };
  const Case cases[] = {
      {{"--class", "Odd Probe"}, "Odd Probe", "odd probe"},
      {{"--app-id", "org.lorvo.TestTarget"}, "Lorvo-target-app", "org.lorvo.TestTarget"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TargetApp app(c.options);
    ASSERT_TRUE(app.wait_ready());
    auto info = front_app_named(c.name);
    EXPECT_EQ(info.app_name, c.name);
    EXPECT_EQ(info.app_id, c.id);
  }
}

TEST(FrontmostApp, follows_the_focus_from_window_to_window) {
  auto applications = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "applications";
  std::filesystem::create_directories(applications);
  auto entry = applications / "lorvo-first-probe.desktop";
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=First Probe\nExec=true\n"
                          "StartupWMClass=LorvoFirstProbe\n";
  TargetApp first({"--class", "LorvoFirstProbe", "--icon"});
  ASSERT_TRUE(first.wait_ready());
  auto before = front_app_named("First Probe");
  EXPECT_EQ(before.app_id, "lorvo-first-probe");

  TargetApp second({"--class", "LorvoSecondProbe"});
  ASSERT_TRUE(second.wait_ready());
  EXPECT_EQ(front_app_named("LorvoSecondProbe").app_id, "lorvosecondprobe");

  // A window already seen is answered as it was: its desktop entry is not
  // read again when it comes back to the front.
  std::filesystem::remove(entry);
  first.command("focus entry");
  auto back = front_app_named("First Probe");
  EXPECT_EQ(back.app_id, before.app_id);
  EXPECT_EQ(back.icon_base64, before.icon_base64);
  auto icon = decode_png(back.icon_base64);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->at(10, 64), (std::array<int, 4>{255, 0, 0, 255}));

  second.command("focus entry");
  EXPECT_EQ(front_app_named("LorvoSecondProbe").app_name, "LorvoSecondProbe");
}

// A _NET_WM_ICON property with one image per (side, ARGB colour).
std::vector<unsigned long> icon_property(
    std::initializer_list<std::pair<unsigned long, uint32_t>> images) {
  std::vector<unsigned long> data;
  for (auto [side, argb] : images) {
    data.push_back(side);
    data.push_back(side);
    data.insert(data.end(), side * side, argb);
  }
  return data;
}

TEST(FrontmostApp, draws_the_icon_image_closest_to_128_pixels) {
  struct Case {
    std::string name;
    std::vector<unsigned long> property;
    std::optional<std::array<int, 4>> pixel;  // none: no icon, the gradient is used
  };
  const Case cases[] = {
      {"exact size wins", icon_property({{16, 0xFFFF0000}, {256, 0xFF00FF00}, {128, 0xFF0000FF}}),
       std::array<int, 4>{0, 0, 255, 255}},
      {"smallest big enough", icon_property({{512, 0xFFFF0000}, {256, 0xFF00FF00}}),
       std::array<int, 4>{0, 255, 0, 255}},
      {"else the largest", icon_property({{16, 0xFFFF0000}, {48, 0x8000FF00}}),
       std::array<int, 4>{0, 255, 0, 128}},
      {"no images", {}, std::nullopt},
      {"truncated image", {100, 100, 0xFFFF0000, 0xFFFF0000}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto drawn = icon::png_base64_from_net_wm_icon(c.property);
    ASSERT_EQ(drawn.has_value(), c.pixel.has_value());
    if (!drawn) continue;
    auto decoded = decode_png(*drawn);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 128);
    EXPECT_EQ(decoded->height, 128);
    EXPECT_EQ(decoded->at(64, 64), *c.pixel);
  }
}

TEST(FrontmostApp, fallback_icon_is_the_gradient) {
  auto icon = decode_png(fallback_icon_base64());
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 128);
  EXPECT_EQ(icon->at(0, 0), (std::array<int, 4>{96, 110, 140, 255}));
  EXPECT_EQ(icon->at(127, 0), (std::array<int, 4>{96, 110, 140, 255}));
  EXPECT_EQ(icon->at(50, 127), (std::array<int, 4>{62, 72, 94, 255}));
  // Row 64: t = 64/127 in single precision, truncated.
  EXPECT_EQ(icon->at(3, 64), (std::array<int, 4>{78, 90, 116, 255}));
}

TEST(FrontmostApp, this_program_in_front_is_itself) {
  auto gtk = testing::GtkThread::shared();
  GtkWidget* window = gtk->run<GtkWidget*>([] {
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w), "Lorvo itself");
    gtk_widget_show_all(w);
    gtk_window_present(GTK_WINDOW(w));
    return w;
  });
  EXPECT_TRUE(eventually([] {
    auto info = get_current_app_info();
    return info && info->is_self;
  }));
  gtk->run<bool>([window] {
    gtk_widget_destroy(window);
    return true;
  });
}

}  // namespace
}  // namespace lorvo::platform

namespace lorvo::platform {
namespace {

// Where the compositor lists no toplevels (GNOME, KDE Plasma on Wayland),
// the application whose window the accessibility bus marks active is the
// one in front; its name leads to its desktop entry like a window class.
TEST(FrontmostApp, without_compositor_toplevels_the_accessibility_bus_names_it) {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  std::string saved = wayland ? wayland : "";
  unsetenv("WAYLAND_DISPLAY");
  auto applications = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "applications";
  std::filesystem::create_directories(applications);
  std::ofstream(applications / "lorvoaccessprobe.desktop")
      << "[Desktop Entry]\nType=Application\nName=Access Probe\nExec=true\n";

  TargetApp app({"--class", "LorvoAccessProbe"});
  ASSERT_TRUE(app.wait_ready());
  domain::CurrentAppInfoResponse info;
  bool named = eventually([&] {
    auto current = get_wayland_current_app_info();
    if (current) info = *current;
    return current && current->app_name == "Access Probe";
  });
  EXPECT_TRUE(named) << "named " << info.app_name;
  EXPECT_EQ(info.app_id, "lorvoaccessprobe");
  EXPECT_FALSE(info.is_self);
  std::filesystem::remove(applications / "lorvoaccessprobe.desktop");
  if (wayland) setenv("WAYLAND_DISPLAY", saved.c_str(), 1);
}

}  // namespace
}  // namespace lorvo::platform
