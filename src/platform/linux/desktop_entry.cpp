/*
 * Looks up installed desktop entries through GIO and copies its C strings into std::string, a null
 * becoming empty or, in lower_case, the text unchanged. Both lookups return an owning
 * DesktopEntry, whose info callers must test before asking for id or name.
 */
#include "platform/linux/desktop_entry.h"

#include <fstream>
#include <string_view>

namespace lorvo::platform::desktop {

std::string DesktopEntry::id() const {
  const char* raw = g_app_info_get_id(G_APP_INFO(info));
  std::string out = raw ? raw : "";
  constexpr std::string_view kSuffix = ".desktop";
  // The strict size test keeps an id that is only ".desktop" whole; "foo.desktop" gives "foo".
  if (out.size() > kSuffix.size() && out.ends_with(kSuffix))
    out.resize(out.size() - kSuffix.size());
  return out;
}

std::string DesktopEntry::name() const {
  const char* raw = g_app_info_get_name(G_APP_INFO(info));
  return raw ? raw : "";
}

DesktopEntry entry_by_id(const std::string& id) {
  if (id.empty()) return {};
  return DesktopEntry(g_desktop_app_info_new((id + ".desktop").c_str()));
}

DesktopEntry entry_by_startup_class(std::initializer_list<std::string> classes) {
  GList* all = g_app_info_get_all();
  DesktopEntry found;
  for (GList* item = all; item && !found.info; item = item->next) {
    if (!G_IS_DESKTOP_APP_INFO(item->data)) continue;
    auto* info = G_DESKTOP_APP_INFO(item->data);
    const char* startup = g_desktop_app_info_get_startup_wm_class(info);
    if (!startup) continue;
    for (const std::string& wanted : classes)
      if (!wanted.empty() && g_ascii_strcasecmp(startup, wanted.c_str()) == 0) {
        // The list's reference is released by g_list_free_full below, so the result needs one of
        // its own; setting found.info also ends the outer loop.
        found = DesktopEntry(G_DESKTOP_APP_INFO(g_object_ref(info)));
        break;
      }
  }
  g_list_free_full(all, g_object_unref);
  return found;
}

std::string lower_case(const std::string& text) {
  gchar* lowered = g_utf8_strdown(text.c_str(), static_cast<gssize>(text.size()));
  std::string out = lowered ? lowered : text;
  g_free(lowered);
  return out;
}

std::string process_name(std::optional<uint32_t> pid) {
  if (!pid) return {};
  std::ifstream comm("/proc/" + std::to_string(*pid) + "/comm");
  std::string name;
  // Drops the trailing newline; if the process is gone, the open fails and the name stays empty.
  std::getline(comm, name);
  return name;
}

}  // namespace lorvo::platform::desktop
