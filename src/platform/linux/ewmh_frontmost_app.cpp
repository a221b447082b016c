// The frontmost application from the window manager's _NET_ACTIVE_WINDOW.
//
// Its identifier keys the per-application settings, so it follows one rule:
// the GTK application id (_GTK_APPLICATION_ID) when the window has one, else
// the id of its desktop entry (the entry whose StartupWMClass, or whose file
// name, matches the window's WM_CLASS), else the WM_CLASS class lower-cased,
// else the name lower-cased. Its name is the desktop entry's (localised)
// name, else the WM_CLASS class, else the process name, else
// "Unknown application". The icon is the _NET_WM_ICON image closest to
// 128 px, drawn at 128 x 128 and encoded as PNG; without one, a gradient.
//
// Finding the desktop entry reads every installed one and drawing the icon
// encodes a PNG, so both are done once per window that comes to the front
// (and the icon once per application); the lookup itself only reads the
// few small properties that tell which window is in front (app info cache).
#include <gio/gdesktopappinfo.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <vector>

#include "platform/frontmost_app.h"
#include "platform/linux/desktop_entry.h"
#include "platform/linux/ewmh_app_info_cache.h"
#include "platform/linux/ewmh_icon.h"
#include "platform/linux/ewmh_x11.h"
#include "platform/terminal_apps.h"

namespace lorvo::platform {
namespace {

using icon::kIconSize;
constexpr long kMaxIconItems = 1L << 22;
constexpr const char* kUnknownName = "Unknown application";

// What the window tells about its application.
struct WindowFacts {
  x11::XWindow window = 0;
  std::optional<uint32_t> pid;
  std::optional<std::string> gtk_application_id;
  std::string wm_instance;
  std::string wm_class;
};

std::optional<WindowFacts> read_active_window() {
  std::optional<WindowFacts> facts;
  auto status = x11::with_display([&](Display* display) {
    auto window = x11::active_window(display);
    if (!window) return;
    WindowFacts out;
    out.window = *window;
    out.pid = x11::window_pid(display, *window);
    out.gtk_application_id = x11::text_property(display, *window, "_GTK_APPLICATION_ID");
    {
      x11::ErrorTrap trap(display);
      XClassHint hint{nullptr, nullptr};
      if (XGetClassHint(display, *window, &hint) && !trap.failed()) {
        if (hint.res_name) out.wm_instance = hint.res_name;
        if (hint.res_class) out.wm_class = hint.res_class;
      }
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    facts = std::move(out);
  });
  if (!status) return std::nullopt;
  return facts;
}

// The window's icon property; empty when the window has none or is gone.
std::vector<unsigned long> read_icon(x11::XWindow window) {
  std::vector<unsigned long> icon;
  (void)x11::with_display([&](Display* display) {
    icon = x11::long_property(display, window, "_NET_WM_ICON", XA_CARDINAL, kMaxIconItems);
  });
  return icon;
}

const std::string& fallback_icon() {
  static const std::string icon = fallback_icon_base64();
  return icon;
}

using desktop::DesktopEntry;
using desktop::entry_by_id;
using desktop::lower_case;
using desktop::process_name;

DesktopEntry desktop_entry_for(const WindowFacts& facts) {
  if (facts.gtk_application_id)
    if (auto entry = entry_by_id(*facts.gtk_application_id); entry.info) return entry;
  if (auto entry = desktop::entry_by_startup_class({facts.wm_class, facts.wm_instance}); entry.info)
    return entry;
  for (const auto& name : {facts.wm_class, facts.wm_instance})
    if (auto entry = entry_by_id(lower_case(name)); entry.info) return entry;
  return {};
}

}  // namespace

std::string_view app_info_error_text(AppInfoError) {
  return "Focused window information unavailable";
}

std::string fallback_icon_base64() {
  static constexpr float kStart[4] = {96, 110, 140, 255};
  static constexpr float kEnd[4] = {62, 72, 94, 255};
  std::vector<uint8_t> pixels(kIconSize * kIconSize * 4);
  for (int row = 0; row < kIconSize; ++row) {
    float t = static_cast<float>(row) / 127.0f;
    uint8_t colour[4];
    for (int c = 0; c < 4; ++c) {
      float value = kEnd[c] * t + kStart[c] * (1.0f - t);
      colour[c] = static_cast<uint8_t>(std::clamp(value, 0.0f, 255.0f));
    }
    for (int x = 0; x < kIconSize; ++x)
      std::copy_n(colour, 4, pixels.begin() + (row * kIconSize + x) * 4);
  }
  auto png = icon::encode_png(kIconSize, kIconSize, pixels);
  return png ? icon::base64(*png) : std::string();
}

Result<domain::CurrentAppInfoResponse, AppInfoError> get_x11_current_app_info() {
  auto facts = read_active_window();
  if (!facts) return fail(AppInfoError::kUnavailable);
  AppInfoCache& cache = x11_app_info_cache();
  const FrontWindow who{facts->window, facts->pid, facts->gtk_application_id, facts->wm_instance,
                           facts->wm_class};
  if (auto known = cache.answer_for(who)) {
    if (known->icon_drawn) return known->answer;
    // It had no icon when it came to the front; it may have one by now.
    if (auto drawn = icon::png_base64_from_net_wm_icon(read_icon(facts->window))) {
      known->answer.icon_base64 = *drawn;
      cache.remember_icon(known->answer.app_id, *drawn);
      cache.remember(who, known->answer, true);
    }
    return known->answer;
  }
  DesktopEntry entry = desktop_entry_for(*facts);

  domain::CurrentAppInfoResponse info;
  info.app_name = entry.info ? entry.name() : "";
  if (info.app_name.empty()) info.app_name = facts->wm_class;
  if (info.app_name.empty()) info.app_name = process_name(facts->pid);
  if (info.app_name.empty()) info.app_name = kUnknownName;

  if (facts->gtk_application_id && !facts->gtk_application_id->empty())
    info.app_id = *facts->gtk_application_id;
  else if (entry.info)
    info.app_id = entry.id();
  else if (!facts->wm_class.empty())
    info.app_id = lower_case(facts->wm_class);
  else
    info.app_id = lower_case(info.app_name);

  info.is_self = facts->pid && *facts->pid == static_cast<uint32_t>(getpid());
  std::optional<std::string> drawn = cache.icon_of(info.app_id);
  if (!drawn) {
    drawn = icon::png_base64_from_net_wm_icon(read_icon(facts->window));
    if (drawn) cache.remember_icon(info.app_id, *drawn);
  }
  info.icon_base64 = drawn ? *drawn : fallback_icon();
  cache.remember(who, info, drawn.has_value());
  return info;
}

std::optional<TerminalMatch> x11_frontmost_terminal_paste() {
  auto facts = read_active_window();
  if (!facts || (facts->wm_class.empty() && facts->wm_instance.empty() && !facts->pid))
    return std::nullopt;
  std::string program = process_name(facts->pid);
  return terminal_paste_of({facts->wm_class, facts->wm_instance, program});
}

}  // namespace lorvo::platform
