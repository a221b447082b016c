// The frontmost application of a Wayland session, where no client may ask
// the compositor for "the active window" the X11 way. Two sources, in order:
// - the wlroots foreign-toplevel protocol, whose "activated" window is the
//   one with the keyboard focus (sway, Hyprland, labwc, river...);
// - the accessibility bus, whose applications mark their focused window
//   ACTIVE (GNOME and KDE Plasma, which list no toplevels to clients). The
//   newer foreign-toplevel list, where the compositor offers it without
//   the wlroots protocol, then names that window's app id by its title.
// The identifier follows the X11 rule as far as Wayland tells it: the
// desktop entry the app id (or the accessible application's name) names,
// else the app id as it stands, else the name lower-cased.
#include <atspi/atspi-constants.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gdesktopappinfo.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/frontmost_app.h"
#include "platform/linux/atspi_client.h"
#include "platform/linux/desktop_entry.h"
#include "platform/linux/ewmh_icon.h"
#include "platform/linux/wayland_client.h"
#include "platform/linux/wayland_toplevels.h"
#include "platform/terminal_apps.h"
#include "utils/paths.h"

namespace lorvo::platform {
namespace {

constexpr const char* kUnknownName = "Unknown application";
constexpr auto kAccessibilityBudget = std::chrono::milliseconds(1500);
constexpr size_t kMaxApplications = 128;
constexpr size_t kMaxWindows = 32;

// The window in front as one source saw it; any part may be empty.
struct FrontWindow {
  std::string app_id;
  std::string title;
  std::string accessible_name;
  std::optional<uint32_t> pid;
};

std::optional<FrontWindow> activated_toplevel() {
  auto client = wayland::shared_client();
  if (!client) return std::nullopt;
  auto found = (*client)->call([raw = client->get()]() -> std::optional<FrontWindow> {
    auto& toplevels = raw->toplevels();
    if (!toplevels.knows_activation()) return std::nullopt;
    auto window = toplevels.activated();
    if (!window) return std::nullopt;
    return FrontWindow{window->app_id, window->title, "", std::nullopt};
  });
  return found ? *found : std::nullopt;
}

// The app id of the listed window with this title, when exactly one has it.
std::string app_id_by_title(const std::string& title) {
  if (title.empty()) return {};
  auto client = wayland::shared_client();
  if (!client) return {};
  auto found = (*client)->call([raw = client->get(), &title]() -> std::string {
    std::string match;
    int matches = 0;
    for (const auto& window : raw->toplevels().windows())
      if (window.title == title) {
        match = window.app_id;
        ++matches;
      }
    return matches == 1 ? match : std::string();
  });
  return found ? *found : std::string();
}

std::optional<FrontWindow> active_accessible_application() {
  auto client = atspi::Client::shared();
  if (!client) return std::nullopt;
  atspi::Deadline deadline(kAccessibilityBudget);
  auto apps = (*client)->children(atspi::desktop_root(), kMaxApplications, deadline);
  if (!apps) return std::nullopt;
  for (const auto& app : *apps) {
    auto windows = (*client)->children(app, kMaxWindows, deadline);
    if (!windows) continue;
    for (const auto& window : *windows) {
      auto states = (*client)->states(window, deadline);
      if (!states || !states->has(ATSPI_STATE_ACTIVE)) continue;
      FrontWindow front;
      front.title = (*client)->name(window, deadline).value_or("");
      front.accessible_name = (*client)->name(app, deadline).value_or("");
      front.pid = (*client)->process_id(app.bus, deadline);
      front.app_id = app_id_by_title(front.title);
      return front;
    }
    if (deadline.passed()) break;
  }
  return std::nullopt;
}

std::optional<FrontWindow> front_window() {
  if (auto window = activated_toplevel()) return window;
  return active_accessible_application();
}

using desktop::DesktopEntry;
using desktop::lower_case;
using desktop::process_name;

DesktopEntry find_entry(const FrontWindow& window) {
  for (const auto& name : {window.app_id, lower_case(window.app_id), window.accessible_name,
                           lower_case(window.accessible_name)})
    if (auto entry = desktop::entry_by_id(name); entry.info) return entry;
  return desktop::entry_by_startup_class({window.app_id});
}

// The file of a themed icon in the hicolor theme or the pixmaps folder.
std::optional<std::string> icon_file(const char* name) {
  std::vector<std::string> roots;
  if (const char* home = g_get_user_data_dir()) roots.push_back(home);
  for (const char* const* dir = g_get_system_data_dirs(); *dir; ++dir) roots.push_back(*dir);
  for (const auto& root : roots)
    for (const char* size :
         {"128x128", "256x256", "512x512", "96x96", "64x64", "48x48", "scalable"})
      for (const char* ext : {".png", ".svg"}) {
        auto path = std::filesystem::path(root) / "icons" / "hicolor" / size / "apps" /
                    (std::string(name) + ext);
        if (std::filesystem::exists(path)) return path.string();
      }
  for (const char* ext : {".png", ".svg", ".xpm"}) {
    auto path = std::filesystem::path("/usr/share/pixmaps") / (std::string(name) + ext);
    if (std::filesystem::exists(path)) return path.string();
  }
  return std::nullopt;
}

// The desktop entry's icon drawn at 128 x 128, centred when not square.
std::optional<std::string> entry_icon(const DesktopEntry& entry) {
  GIcon* icon = g_app_info_get_icon(G_APP_INFO(entry.info));
  std::optional<std::string> file;
  if (icon && G_IS_FILE_ICON(icon)) {
    gchar* path = g_file_get_path(g_file_icon_get_file(G_FILE_ICON(icon)));
    if (path) file = path;
    g_free(path);
  } else if (icon && G_IS_THEMED_ICON(icon)) {
    for (const gchar* const* name = g_themed_icon_get_names(G_THEMED_ICON(icon));
         name && *name && !file; ++name)
      file = icon_file(*name);
  }
  if (!file) return std::nullopt;
  constexpr int kSize = icon::kIconSize;
  GdkPixbuf* drawn = gdk_pixbuf_new_from_file_at_scale(file->c_str(), kSize, kSize, TRUE, nullptr);
  if (!drawn) return std::nullopt;
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(drawn, FALSE, 0, 0, 0);
  g_object_unref(drawn);
  if (!rgba) return std::nullopt;
  int width = gdk_pixbuf_get_width(rgba), height = gdk_pixbuf_get_height(rgba);
  int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  std::vector<uint8_t> canvas(kSize * kSize * 4, 0);
  int left = (kSize - width) / 2, top = (kSize - height) / 2;
  for (int y = 0; y < height && top + y < kSize; ++y)
    std::copy_n(pixels + y * stride, std::min(width, kSize - left) * 4,
                canvas.begin() + ((top + y) * kSize + left) * 4);
  g_object_unref(rgba);
  auto png = icon::encode_png(kSize, kSize, canvas);
  if (!png) return std::nullopt;
  return icon::base64(*png);
}

bool is_this_program(const FrontWindow& window) {
  if (window.pid) return *window.pid == static_cast<uint32_t>(getpid());
  const char* program = g_get_prgname();
  return !window.app_id.empty() && (window.app_id == system::paths::kBundleIdentifier ||
                                    (program && window.app_id == program));
}

}  // namespace

Result<domain::CurrentAppInfoResponse, AppInfoError> get_wayland_current_app_info() {
  auto window = front_window();
  if (!window) return fail(AppInfoError::kUnavailable);
  DesktopEntry entry = find_entry(*window);

  domain::CurrentAppInfoResponse info;
  info.app_name = entry.info ? entry.name() : "";
  for (const auto& fallback : {window->app_id, window->accessible_name, process_name(window->pid)})
    if (info.app_name.empty()) info.app_name = fallback;
  if (info.app_name.empty()) info.app_name = kUnknownName;

  if (entry.info)
    info.app_id = entry.id();
  else if (!window->app_id.empty())
    info.app_id = window->app_id;
  else
    info.app_id = lower_case(info.app_name);

  info.is_self = is_this_program(*window);
  auto drawn = entry.info ? entry_icon(entry) : std::nullopt;
  info.icon_base64 = drawn ? *drawn : fallback_icon_base64();
  return info;
}

std::optional<TerminalMatch> wayland_frontmost_terminal_paste() {
  auto window = front_window();
  if (!window) return std::nullopt;
  std::string program = process_name(window->pid);
  return terminal_paste_of({window->app_id, window->accessible_name, program});
}

}  // namespace lorvo::platform
